// Monitors of the Windows desktop: GDI monitor enumeration, the current display mode of each
// device, and the display configuration's target names for the labels.
#include <windows.h>

#include <vector>

#include "monitors.h"

namespace orvan {
namespace {

// Callback for EnumDisplayMonitors: it appends each handle to the vector passed through context
// and returns TRUE so the enumeration goes on.
BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
  auto* handles = reinterpret_cast<std::vector<HMONITOR>*>(context);
  handles->push_back(monitor);
  return TRUE;
}

// Fails only when GetMonitorInfoW fails. The device name and primary flag come from
// MONITORINFOEXW, while the size and position come from the current display mode.
bool MakeEntry(HMONITOR handle, MonitorEntry& entry) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(handle, &info)) return false;
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  // A device whose mode cannot be read is listed with a zero size at (0, 0).
  EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode);
  entry.handle = handle;
  entry.deviceName = info.szDevice;
  entry.width = static_cast<int32_t>(mode.dmPelsWidth);
  entry.height = static_cast<int32_t>(mode.dmPelsHeight);
  entry.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  entry.left = mode.dmPosition.x;
  entry.top = mode.dmPosition.y;
  return true;
}

// Sort key passed to SortMonitors: the left edge of the monitor rectangle, or 0 when the handle's
// info cannot be read.
int32_t MonitorRectLeft(const MonitorEntry& entry) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(entry.handle, &info)) return 0;
  return info.rcMonitor.left;
}

// Two-step query: first the buffer sizes, then the fill. The second resize trims paths to the
// count QueryDisplayConfig wrote back. False when either call fails.
bool ActiveDisplayPaths(std::vector<DISPLAYCONFIG_PATH_INFO>& paths) {
  UINT32 path_count = 0;
  UINT32 mode_count = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
      ERROR_SUCCESS) {
    return false;
  }
  paths.resize(path_count);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                         modes.data(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  paths.resize(path_count);
  return true;
}

// Looks up the GDI source name of the path and compares it with deviceName; readable reports
// whether that lookup succeeded.
bool SourceMatches(const DISPLAYCONFIG_PATH_INFO& path, const std::wstring& deviceName,
                   bool& readable) {
  DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
  source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
  source.header.size = sizeof(source);
  source.header.adapterId = path.sourceInfo.adapterId;
  source.header.id = path.sourceInfo.id;
  readable = DisplayConfigGetDeviceInfo(&source.header) == ERROR_SUCCESS;
  return readable && deviceName == source.viewGdiDeviceName;
}

// Gives an empty string when the target name query fails.
std::string TargetFriendlyName(const DISPLAYCONFIG_PATH_INFO& path) {
  DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
  target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
  target.header.size = sizeof(target);
  target.header.adapterId = path.targetInfo.adapterId;
  target.header.id = path.targetInfo.id;
  if (DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS) return {};
  return WideToUtf8(target.monitorFriendlyDeviceName);
}

}  // namespace

std::vector<MonitorEntry> EnumerateMonitors() {
  std::vector<HMONITOR> handles;
  // Handles are collected first and turned into entries afterwards; a handle whose info cannot be
  // read is dropped.
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&handles));
  std::vector<MonitorEntry> entries;
  for (HMONITOR handle : handles) {
    MonitorEntry entry;
    if (MakeEntry(handle, entry)) entries.push_back(std::move(entry));
  }
  SortMonitors(entries, MonitorRectLeft);
  return entries;
}

std::string MonitorFriendlyName(const std::wstring& deviceName) {
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  // The first active path whose source matches deviceName supplies the label; it is empty when no
  // path matches or the query fails.
  if (!ActiveDisplayPaths(paths)) return {};
  for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
    bool readable = false;
    if (!SourceMatches(path, deviceName, readable)) continue;
    return TargetFriendlyName(path);
  }
  return {};
}

std::string WideToUtf8(const std::wstring& text) {
  // The first call measures the UTF-8 length and the second converts into a string of exactly that
  // size; empty input or a failed measure gives an empty string.
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace orvan
