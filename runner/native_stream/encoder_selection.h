// The choice of encoder for a session: the platform's candidates are tried in order and the
// first whose Init succeeds is used. "ORVAN_ENCODER" set exactly to "mf" skips NVENC (on Linux
// it then goes straight to VA-API and x264); on Linux "x264" uses the software encoder only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "video_encoder.h"

namespace orvan {

// Names of the encoders to try, in order, for the environment value `orvanEncoder` (null when
// the variable is unset). Windows: "nvenc", "mf". Linux: "nvenc", "vaapi", "x264".
std::vector<std::string> EncoderOrder(const char* orvanEncoder, bool windows);

using EncoderFactory = std::function<std::unique_ptr<VideoEncoder>(const std::string& name)>;

// Tries each named encoder in order. On failure `error` holds every reason, in order, joined by
// "; " (an encoder the factory cannot make reports "<name> encoder not available").
bool ChooseEncoder(const std::vector<std::string>& order, const EncoderFactory& factory,
                   ID3D11Device* device, const EncoderConfig& config,
                   std::unique_ptr<VideoEncoder>& encoder, std::string& error);

// The platform's encoder factory and the whole choice with "ORVAN_ENCODER" read from the
// environment.
std::unique_ptr<VideoEncoder> CreateEncoder(const std::string& name);
bool ChoosePlatformEncoder(ID3D11Device* device, const EncoderConfig& config,
                           std::unique_ptr<VideoEncoder>& encoder, std::string& error);

}  // namespace orvan
