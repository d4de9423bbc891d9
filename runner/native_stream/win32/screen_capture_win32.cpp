// The Windows capture (Windows.Graphics.Capture with the D3D11 video processor) is built in its
// own piece of work; until then a session on Windows reports that no capture exists.
#include "screen_capture.h"

namespace orvan {

std::unique_ptr<ScreenCapture> CreateScreenCapture() {
  return nullptr;
}

}  // namespace orvan
