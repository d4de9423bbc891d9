// The PC's monitors in the one order every native feature names them by: the primary monitor
// first, then the others by the left edge of their desktop rectangle. A monitor index is the
// position in the list of EnumerateMonitors, which is rebuilt on every call (nothing cached),
// so an index always refers to the monitors present at the moment of the call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
struct HMONITOR__;
#endif

namespace orvan {

#if defined(_WIN32)
// The system's monitor handle (HMONITOR).
using MonitorHandle = HMONITOR__*;
#else
// The RandR monitor's name atom on the X display; unique per monitor while it exists.
using MonitorHandle = unsigned long;
#endif

struct MonitorEntry {
  MonitorHandle handle{};
  // Windows: the display device name (for example "\\.\DISPLAY1").
  // Linux: the RandR output name (for example "DUMMY0"), else the RandR monitor name.
  std::wstring deviceName;
  // Size and desktop position of the current display mode; all 0 when it cannot be read.
  int32_t width = 0;
  int32_t height = 0;
  bool primary = false;
  int32_t left = 0;
  int32_t top = 0;
};

// All monitors of the desktop in monitor order. Never fails; the list may be empty.
std::vector<MonitorEntry> EnumerateMonitors();

// The monitor's human-readable product name in UTF-8 (Windows: the display configuration's
// target name; Linux: the EDID's monitor name), or the empty text.
std::string MonitorFriendlyName(const std::wstring& deviceName);

// UTF-8 form of a wide text (device names and friendly names go to the app side as UTF-8).
std::string WideToUtf8(const std::wstring& text);

// The monitor entry at `index` of a fresh EnumerateMonitors, or false when there is none.
bool MonitorAt(int32_t index, MonitorEntry& out);

// Portable ordering used by EnumerateMonitors: stable sort, a primary monitor before a
// non-primary one, otherwise the smaller left edge first. `leftEdge` gives a monitor's
// desktop-rectangle left edge, read when the comparison needs it.
void SortMonitors(std::vector<MonitorEntry>& monitors,
                  const std::function<int32_t(const MonitorEntry&)>& leftEdge);

}  // namespace orvan
