/*
 * Decides which H.264 encoders to try and in what order, then tries them through a factory until
 * one initialises. ChoosePlatformEncoder joins the two steps, using the ORVAN_ENCODER environment
 * value and the build's platform.
 */
#include "encoder_selection.h"

#include <cstdlib>
#include <cstring>

namespace orvan {
namespace {
#if defined(_WIN32)
constexpr bool kWindowsBuild = true;
#else
constexpr bool kWindowsBuild = false;
#endif
}  // namespace

std::vector<std::string> EncoderOrder(const char* orvanEncoder, bool windows) {
  // "mf" drops nvenc on both platforms; on Linux "x264" alone selects x264, and any other value
  // keeps the default order.
  const bool skipNvenc = orvanEncoder != nullptr && std::strcmp(orvanEncoder, "mf") == 0;
  if (windows) {
    if (skipNvenc) return {"mf"};
    return {"nvenc", "mf"};
  }
  if (orvanEncoder != nullptr && std::strcmp(orvanEncoder, "x264") == 0) return {"x264"};
  if (skipNvenc) return {"vaapi", "x264"};
  return {"nvenc", "vaapi", "x264"};
}

bool ChooseEncoder(const std::vector<std::string>& order, const EncoderFactory& factory,
                   ID3D11Device* device, const EncoderConfig& config,
                   std::unique_ptr<VideoEncoder>& encoder, std::string& error) {
  std::string reasons;
  for (const std::string& name : order) {
    std::string reason;
    std::unique_ptr<VideoEncoder> candidate = factory(name);
    if (!candidate) {
      reason = name + " encoder not available";
    } else if (candidate->Init(device, config, reason)) {
      encoder = std::move(candidate);
      return true;
    }
    // A reason follows "; " only when the reasons before it are not empty.
    reasons = reasons.empty() ? reason : reasons + "; " + reason;
  }
  // For example, "nvenc encoder not available; " followed by vaapi's Init reason. An empty order
  // gives "no H.264 encoder".
  error = order.empty() ? "no H.264 encoder" : reasons;
  return false;
}

bool ChoosePlatformEncoder(ID3D11Device* device, const EncoderConfig& config,
                           std::unique_ptr<VideoEncoder>& encoder, std::string& error) {
  return ChooseEncoder(EncoderOrder(std::getenv("ORVAN_ENCODER"), kWindowsBuild), CreateEncoder,
                       device, config, encoder, error);
}

}  // namespace orvan
