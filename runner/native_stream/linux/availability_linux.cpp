// The Linux availability probe: can libavcodec open an H.264 encoder? Hardware encoders are
// tried first (NVENC directly, VA-API through its device), then libx264.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "availability.h"
#include "ffmpeg_encoder.h"

namespace orvan {
namespace {

// A small fixed size is enough to test whether an encoder opens; the VA-API surface pool uses the
// same sides.
constexpr int kProbeWidth = 256;
constexpr int kProbeHeight = 144;

// The context is freed when this holder leaves scope, so every early return in a probe releases
// it.
struct CodecContext {
  AVCodecContext* context = nullptr;
  ~CodecContext() { avcodec_free_context(&context); }
};

void ConfigureProbe(AVCodecContext* context, AVPixelFormat format) {
  context->width = kProbeWidth;
  context->height = kProbeHeight;
  context->time_base = AVRational{1, 60};
  context->framerate = AVRational{60, 1};
  context->pix_fmt = format;
  context->bit_rate = 1'000'000;
}

// NVENC and libx264 are probed with YUV420P frames from system memory; the probe is true only when
// avcodec_open2 returns 0.
bool OpensWithSoftwareFrames(const char* name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) return false;
  CodecContext c;
  c.context = avcodec_alloc_context3(codec);
  if (c.context == nullptr) return false;
  ConfigureProbe(c.context, AV_PIX_FMT_YUV420P);
  return avcodec_open2(c.context, codec, nullptr) == 0;
}

// VA-API encoders take frames in GPU surfaces: they need a device and a frames pool.
bool VaapiOpens() {
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
  if (codec == nullptr) return false;
  AVBufferRef* device = nullptr;
  // If no VA-API device can be opened, the probe fails before any frames pool is made.
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) {
    return false;
  }
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  bool opened = false;
  if (frames != nullptr) {
    auto* pool = reinterpret_cast<AVHWFramesContext*>(frames->data);
    pool->format = AV_PIX_FMT_VAAPI;
    pool->sw_format = AV_PIX_FMT_NV12;
    pool->width = kProbeWidth;
    pool->height = kProbeHeight;
    CodecContext c;
    c.context = avcodec_alloc_context3(codec);
    if (c.context != nullptr && av_hwframe_ctx_init(frames) == 0) {
      ConfigureProbe(c.context, AV_PIX_FMT_VAAPI);
      // The codec context takes its own reference to the pool; the local frames and device
      // references are dropped below on every path.
      c.context->hw_frames_ctx = av_buffer_ref(frames);
      opened = avcodec_open2(c.context, codec, nullptr) == 0;
    }
  }
  av_buffer_unref(&frames);
  av_buffer_unref(&device);
  return opened;
}

}  // namespace

bool IsNativeVideoAvailable() {
  // The probes are tried in order and stop at the first success; WithQuietLibav drops libav's log
  // messages while they run.
  return WithQuietLibav([] {
    return OpensWithSoftwareFrames("h264_nvenc") || VaapiOpens() ||
           OpensWithSoftwareFrames("libx264");
  });
}

}  // namespace orvan
