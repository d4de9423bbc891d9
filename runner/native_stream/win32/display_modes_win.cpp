// Display mode changes with the GDI display settings calls. Changes use flags 0, so they are
// dynamic: the registry mode stays, and a restore (or the reset at the next start) returns to it.
#include <windows.h>

#include "display_modes.h"
#include "monitors.h"

namespace orvan {
namespace {

// Copies the four fields that FindDisplayMode compares, so an index into the converted list is
// also an index into the DEVMODEW list.
DisplayMode ToDisplayMode(const DEVMODEW& mode) {
  return {static_cast<int32_t>(mode.dmPelsWidth), static_cast<int32_t>(mode.dmPelsHeight),
          static_cast<int32_t>(mode.dmBitsPerPel), static_cast<int32_t>(mode.dmDisplayFrequency)};
}

bool ReadMode(const std::wstring& device, DWORD which, DEVMODEW& mode) {
  // The struct is zeroed and dmSize is set before every query, because EnumDisplaySettingsW reads
  // a sized DEVMODEW.
  mode = DEVMODEW{};
  mode.dmSize = sizeof(mode);
  return EnumDisplaySettingsW(device.c_str(), which, &mode) != 0;
}

// Every mode the device lists, in the system's order.
std::vector<DEVMODEW> ListModes(const std::wstring& device) {
  std::vector<DEVMODEW> modes;
  DEVMODEW mode;
  // Indices count up from 0 until EnumDisplaySettingsW fails, which marks the end of the list.
  for (DWORD i = 0; ReadMode(device, i, mode); ++i) modes.push_back(mode);
  return modes;
}

void ReturnToRegistryMode(const std::wstring& device) {
  // A null mode with flags 0 makes the device go back to its registry mode.
  ChangeDisplaySettingsExW(device.c_str(), nullptr, nullptr, 0, nullptr);
}

}  // namespace

bool SetMonitorResolution(int32_t monitor, int32_t width, int32_t height, std::string& error) {
  MonitorEntry entry;
  if (!MonitorAt(monitor, entry)) {
    error = "no such monitor";
    return false;
  }
  DEVMODEW current;
  if (!ReadMode(entry.deviceName, ENUM_CURRENT_SETTINGS, current)) {
    error = "cannot read the current mode";
    return false;
  }
  // Only width and height are compared, so a request for the current size fails even when the
  // refresh rate would differ.
  if (static_cast<int32_t>(current.dmPelsWidth) == width &&
      static_cast<int32_t>(current.dmPelsHeight) == height) {
    error = "the monitor already has that size";
    return false;
  }
  std::vector<DEVMODEW> modes = ListModes(entry.deviceName);
  std::vector<DisplayMode> candidates;
  for (const DEVMODEW& mode : modes) candidates.push_back(ToDisplayMode(mode));
  // Candidates line up with modes index by index; a negative result means no mode matched.
  int found = FindDisplayMode(candidates, ToDisplayMode(current), width, height);
  if (found < 0) {
    error = "no " + std::to_string(width) + "x" + std::to_string(height) + " mode";
    return false;
  }
  DEVMODEW selected = modes[static_cast<size_t>(found)];
  // Only the size and the refresh rate are flagged as fields to apply from the selected mode.
  selected.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  LONG result = ChangeDisplaySettingsExW(entry.deviceName.c_str(), &selected, nullptr, 0, nullptr);
  if (result != DISP_CHANGE_SUCCESSFUL) {
    error = "the display refused the mode change (" + std::to_string(result) + ")";
    return false;
  }
  return true;
}

void RestoreMonitorResolution(int32_t monitor) {
  MonitorEntry entry;
  if (MonitorAt(monitor, entry)) ReturnToRegistryMode(entry.deviceName);
}

// Compares size only; a monitor whose current or registry mode cannot be read is skipped.
void ResetResolutionsToRegistry() {
  for (const MonitorEntry& entry : EnumerateMonitors()) {
    DEVMODEW current;
    DEVMODEW registry;
    if (!ReadMode(entry.deviceName, ENUM_CURRENT_SETTINGS, current) ||
        !ReadMode(entry.deviceName, ENUM_REGISTRY_SETTINGS, registry)) {
      continue;
    }
    if (current.dmPelsWidth != registry.dmPelsWidth ||
        current.dmPelsHeight != registry.dmPelsHeight) {
      ReturnToRegistryMode(entry.deviceName);
    }
  }
}

}  // namespace orvan
