#include "nv12_converter.h"

#include <algorithm>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace orvan {
namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr int32_t kRowAlignment = 64;
constexpr size_t kTailPadding = 64;
constexpr uint8_t kNeutralChroma = 128;

void KeepMemory(void*, uint8_t*) {}

// A reference-counted frame over memory owned elsewhere, so swscale neither copies nor frees it.
bool WrapPlanes(AVFrame* frame, uint8_t* base, size_t size) {
  av_frame_unref(frame);
  frame->buf[0] = av_buffer_create(base, size, KeepMemory, nullptr, 0);
  return frame->buf[0] != nullptr;
}

}  // namespace

Nv12Buffer::Nv12Buffer(int32_t width, int32_t height) {
  const int32_t stride = (width + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  bytes.resize(static_cast<size_t>(stride) * height * 3 / 2 + kTailPadding);
  frame.width = width;
  frame.height = height;
  frame.luma = bytes.data();
  frame.lumaStride = stride;
  frame.chroma = bytes.data() + static_cast<size_t>(stride) * height;
  frame.chromaStride = stride;
  Clear();
}

void Nv12Buffer::Clear() {
  const size_t lumaBytes = static_cast<size_t>(frame.lumaStride) * frame.height;
  std::memset(bytes.data(), kBlackLuma, lumaBytes);
  std::memset(bytes.data() + lumaBytes, kNeutralChroma, bytes.size() - lumaBytes);
}

LetterboxRect EvenLetterbox(int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth,
                            int32_t outHeight) {
  LetterboxRect rect = ComputeLetterbox(sourceWidth, sourceHeight, outWidth, outHeight);
  rect.left &= ~1;
  rect.top &= ~1;
  rect.width = std::min(rect.width, outWidth - rect.left) & ~1;
  rect.height = std::min(rect.height, outHeight - rect.top) & ~1;
  return rect;
}

Nv12Converter::~Nv12Converter() {
  sws_freeContext(context_);
  av_frame_free(&source_);
  av_frame_free(&destination_);
}

bool Nv12Converter::Prepare(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight) {
  if (context_ && width == sourceWidth_ && height == sourceHeight_ && outWidth == outWidth_ &&
      outHeight == outHeight_) {
    return true;
  }
  sws_freeContext(context_);
  context_ = nullptr;
  rect_ = EvenLetterbox(width, height, outWidth, outHeight);
  if (rect_.width <= 0 || rect_.height <= 0) return false;
  context_ = sws_alloc_context();
  if (!context_) return false;
  av_opt_set_int(context_, "srcw", width, 0);
  av_opt_set_int(context_, "srch", height, 0);
  av_opt_set_int(context_, "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(context_, "dstw", rect_.width, 0);
  av_opt_set_int(context_, "dsth", rect_.height, 0);
  av_opt_set_int(context_, "dst_format", AV_PIX_FMT_NV12, 0);
  av_opt_set_int(context_, "sws_flags", SWS_BILINEAR, 0);
  // Slice threads work only through sws_scale_frame.
  av_opt_set_int(context_, "threads", std::max(1u, std::thread::hardware_concurrency()), 0);
  if (sws_init_context(context_, nullptr, nullptr) < 0) {
    sws_freeContext(context_);
    context_ = nullptr;
    return false;
  }
  // Full-range RGB in, BT.709 limited-range YCbCr out.
  sws_setColorspaceDetails(context_, sws_getCoefficients(SWS_CS_ITU709), 1,
                           sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  sourceWidth_ = width;
  sourceHeight_ = height;
  outWidth_ = outWidth;
  outHeight_ = outHeight;
  if (!source_) source_ = av_frame_alloc();
  if (!destination_) destination_ = av_frame_alloc();
  return source_ && destination_;
}

bool Nv12Converter::Convert(const uint8_t* bgrx, int32_t width, int32_t height, int32_t stride,
                            Nv12Buffer& target) {
  if (!Prepare(width, height, target.frame.width, target.frame.height)) return false;
  Nv12Buffer* into = &target;
  if (rect_.width < target.frame.width) {
    if (!scratch_ || scratch_->frame.width != rect_.width ||
        scratch_->frame.height != rect_.height) {
      scratch_ = std::make_unique<Nv12Buffer>(rect_.width, rect_.height);
    }
    into = scratch_.get();
  }
  const LetterboxRect at = into == &target ? rect_ : LetterboxRect{0, 0, rect_.width, rect_.height};
  const int32_t lumaStride = into->frame.lumaStride;
  uint8_t* base = into->bytes.data();
  uint8_t* luma = base + static_cast<size_t>(at.top) * lumaStride + at.left;
  uint8_t* chroma = base + static_cast<size_t>(lumaStride) * into->frame.height +
                    static_cast<size_t>(at.top / 2) * lumaStride + at.left;
  if (!Scale(bgrx, stride, luma, chroma, lumaStride, base, into->bytes.size())) return false;
  if (into != &target) CopyIntoRect(*into, target);
  return true;
}

bool Nv12Converter::Scale(const uint8_t* bgrx, int32_t stride, uint8_t* luma, uint8_t* chroma,
                          int32_t lumaStride, uint8_t* base, size_t bytes) {
  uint8_t* sourceBase = const_cast<uint8_t*>(bgrx);
  if (!WrapPlanes(source_, sourceBase, static_cast<size_t>(stride) * sourceHeight_)) return false;
  source_->format = AV_PIX_FMT_BGR0;
  source_->width = sourceWidth_;
  source_->height = sourceHeight_;
  source_->data[0] = sourceBase;
  source_->linesize[0] = stride;
  if (!WrapPlanes(destination_, base, bytes)) return false;
  destination_->format = AV_PIX_FMT_NV12;
  destination_->width = rect_.width;
  destination_->height = rect_.height;
  destination_->data[0] = luma;
  destination_->linesize[0] = lumaStride;
  destination_->data[1] = chroma;
  destination_->linesize[1] = lumaStride;
  const bool scaled = sws_scale_frame(context_, destination_, source_) >= 0;
  av_frame_unref(source_);
  av_frame_unref(destination_);
  return scaled;
}

void Nv12Converter::CopyIntoRect(const Nv12Buffer& from, Nv12Buffer& to) const {
  const Nv12Frame& f = from.frame;
  const Nv12Frame& t = to.frame;
  uint8_t* base = to.bytes.data();
  const size_t chromaOffset = static_cast<size_t>(t.lumaStride) * t.height;
  for (int32_t y = 0; y < rect_.height; ++y) {
    std::memcpy(base + static_cast<size_t>(rect_.top + y) * t.lumaStride + rect_.left,
                f.luma + static_cast<size_t>(y) * f.lumaStride, static_cast<size_t>(rect_.width));
  }
  for (int32_t y = 0; y < rect_.height / 2; ++y) {
    std::memcpy(
        base + chromaOffset + static_cast<size_t>(rect_.top / 2 + y) * t.chromaStride + rect_.left,
        f.chroma + static_cast<size_t>(y) * f.chromaStride, static_cast<size_t>(rect_.width));
  }
}

}  // namespace orvan
