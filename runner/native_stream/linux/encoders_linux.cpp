// The Linux encoder factory: every encoder goes through FFmpeg's libavcodec.
#include "encoder_selection.h"
#include "ffmpeg_encoder.h"

namespace orvan {

std::unique_ptr<VideoEncoder> CreateEncoder(const std::string& name) {
  if (name == "x264") return std::make_unique<FfmpegEncoder>(FfmpegEncoder::Kind::kX264);
  if (name == "nvenc") return std::make_unique<FfmpegEncoder>(FfmpegEncoder::Kind::kNvenc);
  if (name == "vaapi") return std::make_unique<FfmpegEncoder>(FfmpegEncoder::Kind::kVaapi);
  return nullptr;
}

}  // namespace orvan
