// Reading the arguments of the "orvan/native_video" channel's calls. Integer keys take a
// 32-bit integer only (a 64-bit value or any other type counts as missing and gives the
// key's default); text keys take a text (else the empty text).
#pragma once

#include <cstdint>
#include <string>

#include "encodable_value.h"
#include "session_config.h"

namespace orvan {

int32_t ArgInt32(const EncodableMap& args, const std::string& key, int32_t fallback);
std::string ArgText(const EncodableMap& args, const std::string& key);

// "start": the stream's parameters.
SessionConfig ReadStartArguments(const EncodableMap& args);

// "setResolution".
struct ResolutionArguments {
  int32_t monitor = -1;
  int32_t width = 1920;
  int32_t height = 1080;
};
ResolutionArguments ReadResolutionArguments(const EncodableMap& args);

// "startAudio".
struct AudioArguments {
  std::string host;
  int32_t port = 47803;
};
AudioArguments ReadAudioArguments(const EncodableMap& args);

// "thumbnail": any argument; keys are read only from a map.
struct ThumbnailArguments {
  int32_t monitor = 0;
  int32_t maxWidth = 480;
};
ThumbnailArguments ReadThumbnailArguments(const EncodableValue& argument);

}  // namespace orvan
