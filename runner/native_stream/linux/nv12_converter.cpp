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
constexpr uint8_t kNeutralChroma = 128;

void KeepMemory(void*, uint8_t*) {}

// A reference-counted frame over memory owned elsewhere, so swscale neither copies nor frees it.
bool WrapPlanes(AVFrame* frame, uint8_t* base, size_t size) {
  av_frame_unref(frame);
  frame->buf[0] = av_buffer_create(base, size, KeepMemory, nullptr, 0);
  return frame->buf[0] != nullptr;
}

}  // namespace

Nv12Buffer::Nv12Buffer(int32_t width, int32_t height)
    : bytes(static_cast<size_t>(width) * height * 3 / 2) {
  frame.width = width;
  frame.height = height;
  frame.luma = bytes.data();
  frame.lumaStride = width;
  frame.chroma = bytes.data() + static_cast<size_t>(width) * height;
  frame.chromaStride = width;
  Clear();
}

void Nv12Buffer::Clear() {
  const size_t lumaBytes = static_cast<size_t>(frame.width) * frame.height;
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
  uint8_t* sourceBase = const_cast<uint8_t*>(bgrx);
  if (!WrapPlanes(source_, sourceBase, static_cast<size_t>(stride) * height)) return false;
  source_->format = AV_PIX_FMT_BGR0;
  source_->width = width;
  source_->height = height;
  source_->data[0] = sourceBase;
  source_->linesize[0] = stride;
  source_->color_range = AVCOL_RANGE_JPEG;

  uint8_t* base = target.bytes.data();
  if (!WrapPlanes(destination_, base, target.bytes.size())) return false;
  const int32_t lumaStride = target.frame.lumaStride;
  const size_t chromaOffset = static_cast<size_t>(lumaStride) * target.frame.height;
  destination_->format = AV_PIX_FMT_NV12;
  destination_->width = rect_.width;
  destination_->height = rect_.height;
  destination_->data[0] = base + static_cast<size_t>(rect_.top) * lumaStride + rect_.left;
  destination_->linesize[0] = lumaStride;
  destination_->data[1] =
      base + chromaOffset + static_cast<size_t>(rect_.top / 2) * lumaStride + rect_.left;
  destination_->linesize[1] = target.frame.chromaStride;
  destination_->color_range = AVCOL_RANGE_MPEG;
  destination_->colorspace = AVCOL_SPC_BT709;
  const bool converted = sws_scale_frame(context_, destination_, source_) >= 0;
  av_frame_unref(source_);
  av_frame_unref(destination_);
  return converted;
}

}  // namespace orvan
