// Test helper: switches one monitor's mode the way the channel does, then dies at once
// without restoring it, as a crashed host would.
//   native_mode_changer <monitor> <width> <height>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display_modes.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <monitor> <width> <height>\n", argv[0]);
    return 2;
  }
  std::string error;
  if (!orvan::SetMonitorResolution(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]),
                                   error)) {
    std::fprintf(stderr, "mode change failed: %s\n", error.c_str());
    return 1;
  }
  std::fflush(nullptr);
  std::raise(SIGKILL);
  return 0;
}
