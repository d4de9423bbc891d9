// Display mode changes of a monitor while streaming. Changes are dynamic: the monitor's saved
// ("registry") mode stays as it was, so a restore, or the reset at the next start, puts the
// monitor back even after a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvan {

// The fields of a display mode that the mode search compares.
struct DisplayMode {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  int32_t refreshHz = 0;
};

// The mode search: the first mode of `modes` with the requested size and the current mode's
// colour depth, replaced by every later such mode that also has the current refresh rate.
// Gives the position of the chosen mode, or -1 when no mode has the size and depth.
int FindDisplayMode(const std::vector<DisplayMode>& modes, const DisplayMode& current,
                    int32_t width, int32_t height);

// Switches the monitor at `monitor` (an index of EnumerateMonitors) to a width x height mode.
// True only when the mode was changed; false (with a reason) for an invalid index, an
// unreadable current mode, a monitor already at that size, no matching mode or a refused
// change, which leaves the display as it was.
bool SetMonitorResolution(int32_t monitor, int32_t width, int32_t height, std::string& error);

// Returns the monitor to its saved mode. An invalid index does nothing.
void RestoreMonitorResolution(int32_t monitor);

// Puts every monitor whose mode an earlier run changed and did not restore back to its
// saved mode. Run once at start, before the native video channel exists.
void ResetResolutionsToRegistry();

}  // namespace orvan
