// H.264 decoding of the reassembled access units with libavcodec, and PNG snapshots of the
// decoded pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace orvan::tv {

class H264Decoder {
 public:
  H264Decoder() = default;
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  bool Open(std::string& error);
  // Decodes one access unit; true when a picture came out of it without errors.
  bool Decode(const std::vector<uint8_t>& unit);
  // The last decoded picture (null before the first).
  const AVFrame* picture() const;
  // Errors: refused units, failed or corrupt pictures, and error reports of the decoder.
  int64_t errors() const;

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* next_ = nullptr;
  bool hasPicture_ = false;
  int64_t errors_ = 0;
};

// Error reports of every decoder in the process (libavcodec logs concealed damage).
int64_t DecoderLogErrors();

// Writes the picture as an RGB PNG file.
bool WritePng(const AVFrame* picture, const std::string& path, std::string& error);

// Reads a PNG file into an RGB24 picture (for tests and comparisons).
bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb,
             std::string& error);

}  // namespace orvan::tv
