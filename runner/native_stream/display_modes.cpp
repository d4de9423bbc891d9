/*
 * Implements the mode search as one linear pass: the first mode matching size and depth is kept,
 * and only later matches that also have the current refresh rate replace it.
 */
#include "display_modes.h"

namespace orvan {

int FindDisplayMode(const std::vector<DisplayMode>& modes, const DisplayMode& current,
                    int32_t width, int32_t height) {
  int selected = -1;
  for (size_t i = 0; i < modes.size(); ++i) {
    const DisplayMode& mode = modes[i];
    if (mode.width != width || mode.height != height) continue;
    if (mode.bitsPerPixel != current.bitsPerPixel) continue;
    if (selected >= 0 && mode.refreshHz != current.refreshHz) continue;
    selected = static_cast<int>(i);
  }
  return selected;
}

}  // namespace orvan
