// Conversion of a 32-bit BGRX screen image into an NV12 picture of a fixed output size with
// swscale: the picture is scaled into its letterbox rectangle, BT.709 limited range, and the
// bars around it are black.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "screen_capture.h"

struct SwsContext;
struct AVFrame;

namespace orvan {

// An NV12 picture in system memory: the luma plane followed by the interleaved chroma plane.
// Rows are padded, as swscale's vector code writes a little past a row's last pixel.
struct Nv12Buffer {
  Nv12Buffer(int32_t width, int32_t height);
  // Black: luma 16, chroma 128.
  void Clear();

  std::vector<uint8_t> bytes;
  Nv12Frame frame;  // view on `bytes`
};

// The letterbox rectangle moved to even coordinates with even size, as NV12's half-resolution
// chroma needs.
LetterboxRect EvenLetterbox(int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth,
                            int32_t outHeight);

class Nv12Converter {
 public:
  Nv12Converter() = default;
  ~Nv12Converter();
  Nv12Converter(const Nv12Converter&) = delete;
  Nv12Converter& operator=(const Nv12Converter&) = delete;

  // Converts the BGRX image (stride in bytes) into `target`, whose bars must already be black
  // for this source size. The swscale context is remade when the source size changes.
  bool Convert(const uint8_t* bgrx, int32_t width, int32_t height, int32_t stride,
               Nv12Buffer& target);

 private:
  bool Prepare(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight);
  bool Scale(const uint8_t* bgrx, int32_t stride, uint8_t* luma, uint8_t* chroma,
             int32_t lumaStride, uint8_t* base, size_t bytes);
  void CopyIntoRect(const Nv12Buffer& from, Nv12Buffer& to) const;

  SwsContext* context_ = nullptr;
  AVFrame* source_ = nullptr;
  AVFrame* destination_ = nullptr;
  int32_t sourceWidth_ = 0;
  int32_t sourceHeight_ = 0;
  int32_t outWidth_ = 0;
  int32_t outHeight_ = 0;
  LetterboxRect rect_;
  // The picture's rectangle when it does not span the whole output width: converted here first
  // so that writes past a row's end cannot reach the right-hand bar.
  std::unique_ptr<Nv12Buffer> scratch_;
};

}  // namespace orvan
