#include "ffmpeg_encoder.h"

#include <cstdarg>
#include <cstring>
#include <functional>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace orvan {
namespace {

// Probing a hardware encoder that the machine lacks makes libavcodec log errors; those probes
// run with this flag set so that their messages are dropped.
thread_local bool quietLibav = false;

void LibavLog(void* object, int level, const char* format, va_list arguments) {
  if (quietLibav) return;
  av_log_default_callback(object, level, format, arguments);
}

void SetUpLibavLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(LibavLog);
  });
}

// VA-API has no infinite GOP; this one lasts hours at any usual rate.
constexpr int kVaapiGop = 1 << 20;

const char* CodecName(FfmpegEncoder::Kind kind) {
  switch (kind) {
    case FfmpegEncoder::Kind::kNvenc:
      return "h264_nvenc";
    case FfmpegEncoder::Kind::kVaapi:
      return "h264_vaapi";
    case FfmpegEncoder::Kind::kX264:
      break;
  }
  return "libx264";
}

std::string LibavError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// NVENC presets p1 (fastest) to p7 (best); the session's numbers 2-7 map to their own preset.
std::string NvencPreset(uint32_t preset) {
  return (preset >= 2 && preset <= 7) ? "p" + std::to_string(preset) : "p1";
}

void SetOption(AVCodecContext* context, const char* key, const char* value) {
  av_opt_set(context->priv_data, key, value, 0);
}

}  // namespace

FfmpegEncoder::~FfmpegEncoder() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_frame_free(&hardwareFrame_);
  av_packet_free(&packet_);
  av_buffer_unref(&hardwareDevice_);
}

std::string FfmpegEncoder::Name() const {
  switch (kind_) {
    case Kind::kNvenc:
      return "nvenc";
    case Kind::kVaapi:
      return "vaapi";
    case Kind::kX264:
      break;
  }
  return "x264";
}

bool WithQuietLibav(const std::function<bool()>& probe) {
  SetUpLibavLogging();
  quietLibav = true;
  const bool result = probe();
  quietLibav = false;
  return result;
}

bool FfmpegEncoder::Init(ID3D11Device*, const EncoderConfig& config, std::string& error) {
  SetUpLibavLogging();
  config_ = config;
  if (kind_ == Kind::kX264) return Open(error);
  return WithQuietLibav([&] { return Open(error); });
}

bool FfmpegEncoder::Open(std::string& error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(CodecName(kind_));
  if (codec == nullptr) {
    error = std::string(CodecName(kind_)) + " is not in this libavcodec";
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !frame_ || !packet_) {
    error = "out of memory";
    return false;
  }
  context_->width = static_cast<int>(config_.width);
  context_->height = static_cast<int>(config_.height);
  context_->time_base = AVRational{1, config_.fps};
  context_->framerate = AVRational{config_.fps, 1};
  context_->pix_fmt = AV_PIX_FMT_NV12;
  context_->max_b_frames = 0;
  // The stream carries BT.709 limited range, the conversion's output.
  context_->colorspace = AVCOL_SPC_BT709;
  context_->color_primaries = AVCOL_PRI_BT709;
  context_->color_trc = AVCOL_TRC_BT709;
  context_->color_range = AVCOL_RANGE_MPEG;
  ApplyRateControl(config_.bitrateKbps);
  // Keyframes come only when forced: no periodic GOP, no scene-cut IDRs.
  context_->gop_size = kind_ == Kind::kVaapi ? kVaapiGop : -1;
  // Slice threads keep the one-frame latency while using every core.
  context_->thread_count = 0;
  context_->thread_type = FF_THREAD_SLICE;
  SetOption(context_, "forced-idr", "1");
  switch (kind_) {
    case Kind::kX264:
      SetOption(context_, "preset", "ultrafast");
      SetOption(context_, "tune", "zerolatency");
      SetOption(context_, "x264-params", "keyint=infinite:scenecut=0:repeat-headers=1");
      break;
    case Kind::kNvenc:
      SetOption(context_, "preset", NvencPreset(config_.preset).c_str());
      SetOption(context_, "tune", "ull");
      SetOption(context_, "rc", "cbr");
      SetOption(context_, "zerolatency", "1");
      SetOption(context_, "delay", "0");
      break;
    case Kind::kVaapi:
      SetOption(context_, "rc_mode", "CBR");
      if (!SetupVaapi(error)) return false;
      break;
  }
  const int result = avcodec_open2(context_, codec, nullptr);
  if (result < 0) {
    error = std::string(CodecName(kind_)) + " could not be opened: " + LibavError(result);
    return false;
  }
  return true;
}

void FfmpegEncoder::ApplyRateControl(int32_t kbps) {
  const int64_t bitsPerSecond = int64_t{kbps} * 1000;
  context_->bit_rate = bitsPerSecond;
  context_->rc_max_rate = bitsPerSecond;
  // A VBV of about ten frames: enough room for a forced IDR to stay readable.
  context_->rc_buffer_size = static_cast<int>(bitsPerSecond * 10 / config_.fps);
}

bool FfmpegEncoder::SetupVaapi(std::string& error) {
  int result =
      av_hwdevice_ctx_create(&hardwareDevice_, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
  if (result < 0) {
    error = "no VA-API device: " + LibavError(result);
    return false;
  }
  AVBufferRef* frames = av_hwframe_ctx_alloc(hardwareDevice_);
  if (frames == nullptr) {
    error = "out of memory";
    return false;
  }
  auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
  framesContext->format = AV_PIX_FMT_VAAPI;
  framesContext->sw_format = AV_PIX_FMT_NV12;
  framesContext->width = context_->width;
  framesContext->height = context_->height;
  framesContext->initial_pool_size = 4;
  result = av_hwframe_ctx_init(frames);
  if (result < 0) {
    av_buffer_unref(&frames);
    error = "VA-API surfaces could not be made: " + LibavError(result);
    return false;
  }
  context_->hw_frames_ctx = frames;  // the context takes this reference
  context_->pix_fmt = AV_PIX_FMT_VAAPI;
  hardwareFrame_ = av_frame_alloc();
  return hardwareFrame_ != nullptr;
}

bool FfmpegEncoder::PrepareInputBuffer() {
  if (frame_->buf[0] != nullptr && av_frame_is_writable(frame_)) return true;
  // The encoder still holds the last buffer: take a fresh one (unref resets the fields).
  av_frame_unref(frame_);
  frame_->format = AV_PIX_FMT_NV12;
  frame_->width = context_->width;
  frame_->height = context_->height;
  return av_frame_get_buffer(frame_, 0) >= 0;
}

bool FfmpegEncoder::FillInputFrame(const Nv12Frame& frame, AVFrame*& input) {
  if (frame.luma == nullptr || frame.width != context_->width || frame.height != context_->height) {
    return false;
  }
  if (!PrepareInputBuffer()) return false;
  av_image_copy_plane(frame_->data[0], frame_->linesize[0], frame.luma, frame.lumaStride,
                      frame.width, frame.height);
  av_image_copy_plane(frame_->data[1], frame_->linesize[1], frame.chroma, frame.chromaStride,
                      frame.width, frame.height / 2);
  input = frame_;
  if (kind_ != Kind::kVaapi) return true;
  av_frame_unref(hardwareFrame_);
  if (av_hwframe_get_buffer(context_->hw_frames_ctx, hardwareFrame_, 0) < 0) return false;
  if (av_hwframe_transfer_data(hardwareFrame_, frame_, 0) < 0) return false;
  input = hardwareFrame_;
  return true;
}

bool FfmpegEncoder::Encode(const Nv12Frame& frame, bool forceKeyframe, std::vector<uint8_t>& out,
                           bool& keyframe) {
  out.clear();
  keyframe = false;
  AVFrame* input = nullptr;
  if (context_ == nullptr || !FillInputFrame(frame, input)) return false;
  // A forced I picture is an IDR with SPS and PPS in front ("forced-idr").
  input->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  input->pts = nextPts_++;
  if (avcodec_send_frame(context_, input) < 0) return false;
  CollectPackets(out, keyframe);
  return true;
}

void FfmpegEncoder::CollectPackets(std::vector<uint8_t>& out, bool& keyframe) {
  bool first = true;
  while (avcodec_receive_packet(context_, packet_) == 0) {
    const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    if (first) {
      // The caller's vector is reused frame after frame; only later units get their own.
      out.assign(packet_->data, packet_->data + packet_->size);
      keyframe = key;
      first = false;
    } else {
      queued_.push_back({std::vector<uint8_t>(packet_->data, packet_->data + packet_->size), key});
    }
    av_packet_unref(packet_);
  }
}

bool FfmpegEncoder::DrainOutput(std::vector<uint8_t>& out, bool& keyframe) {
  if (queued_.empty()) return false;
  out.assign(queued_.front().bytes.begin(), queued_.front().bytes.end());
  keyframe = queued_.front().keyframe;
  queued_.pop_front();
  return true;
}

void FfmpegEncoder::SetBitrate(int32_t kbps) {
  if (context_ == nullptr || int64_t{kbps} * 1000 == context_->bit_rate) return;
  config_.bitrateKbps = kbps;
  // libx264 and NVENC read the new rate from the context at the next frame.
  ApplyRateControl(kbps);
}

}  // namespace orvan
