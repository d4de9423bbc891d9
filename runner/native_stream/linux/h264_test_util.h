// Test helpers for H.264 streams: the NAL unit types of an Annex-B access unit and a decoder
// that turns access units back into pictures (libavcodec).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvan::test {

// NAL unit types in order of appearance (5 IDR slice, 1 other slice, 7 SPS, 8 PPS, …).
inline std::vector<int> NalTypes(const std::vector<uint8_t>& unit) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      types.push_back(unit[i + 3] & 0x1F);
      i += 3;
    }
  }
  return types;
}

class H264Decoder {
 public:
  H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(context_, codec, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~H264Decoder() {
    avcodec_free_context(&context_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
  }

  // Decodes one access unit; true when it gave a picture without errors.
  bool Decode(const std::vector<uint8_t>& unit) {
    packet_->data = const_cast<uint8_t*>(unit.data());
    packet_->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(context_, packet_) < 0) return false;
    if (avcodec_receive_frame(context_, frame_) < 0) return false;
    return frame_->decode_error_flags == 0 && !(frame_->flags & AV_FRAME_FLAG_CORRUPT);
  }

  const AVFrame* frame() const { return frame_; }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// PSNR of two 8-bit planes of the same size.
inline double PlanePsnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width,
                        int height) {
  double squares = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double d = static_cast<double>(a[y * strideA + x]) - b[y * strideB + x];
      squares += d * d;
    }
  }
  const double mse = squares / (static_cast<double>(width) * height);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace orvan::test
