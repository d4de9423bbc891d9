// The parameters of one native stream, as the "start" call gives them.
#pragma once

#include <cstdint>
#include <string>

namespace orvan {

struct SessionConfig {
  int32_t monitor = 0;
  std::string host;
  int32_t port = 47804;
  int32_t maxWidth = 1920;
  int32_t maxHeight = 1080;
  int32_t fps = 60;
  int32_t bitrateKbps = 20000;
  int32_t preset = 7;
};

}  // namespace orvan
