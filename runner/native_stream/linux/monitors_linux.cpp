// Monitors of the X display in $DISPLAY through RandR 1.5.
#include <X11/Xatom.h>

#include <map>
#include <memory>

#include "edid.h"
#include "x_display.h"
#include "x_monitors.h"
#include "x_resources.h"

namespace orvan {
namespace {

// Adapter so XRRDeleter can take a plain function; MonitorInfos frees the array returned by
// XRRGetMonitors through it.
void FreeMonitors(XRRMonitorInfo* monitors) {
  XRRFreeMonitors(monitors);
}
using MonitorInfos = std::unique_ptr<XRRMonitorInfo, XRRDeleter<XRRMonitorInfo, FreeMonitors>>;

// Gives None when the output's info cannot be fetched; otherwise the output's own crtc field,
// which is None for an output without a CRTC.
RRCrtc CrtcOfOutput(Display* display, XRRScreenResources* resources, RROutput output) {
  OutputInfo info(XRRGetOutputInfo(display, resources, output));
  return info ? info->crtc : None;
}

// Geometry starts from the RandR monitor record, and only its first output is looked up. rectLeft
// keeps the RandR x even when entry.left is later replaced, and ListXMonitors sorts by it.
XMonitor MakeXMonitor(Display* display, XRRScreenResources* resources, const XRRMonitorInfo& info) {
  XMonitor monitor;
  monitor.entry.handle = info.name;
  monitor.entry.deviceName = Utf8ToWide(XAtomText(display, info.name));
  monitor.entry.primary = info.primary != 0;
  monitor.entry.width = info.width;
  monitor.entry.height = info.height;
  monitor.entry.left = info.x;
  monitor.entry.top = info.y;
  monitor.rectLeft = info.x;
  monitor.automatic = info.automatic != 0;
  if (info.noutput > 0 && resources != nullptr) {
    monitor.output = info.outputs[0];
    monitor.crtc = CrtcOfOutput(display, resources, monitor.output);
  }
  // Automatic monitors with an active CRTC take the CRTC's size and position instead. A CRTC whose
  // mode is None is off, so the monitor record's geometry is kept.
  if (monitor.automatic && monitor.crtc != None) {
    CrtcInfo crtc(XRRGetCrtcInfo(display, resources, monitor.crtc));
    if (crtc && crtc->mode != None) {
      monitor.entry.width = static_cast<int32_t>(crtc->width);
      monitor.entry.height = static_cast<int32_t>(crtc->height);
      monitor.entry.left = crtc->x;
      monitor.entry.top = crtc->y;
    }
  }
  return monitor;
}

// The output's EDID property as the server holds it; false when the output has none.
bool ReadOutputEdid(Display* display, RROutput output, std::vector<uint8_t>& edid) {
  // Looked up without creating it: when the atom does not exist, no output can carry the property.
  Atom edid_atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  if (edid_atom == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so 1024 asks for at most 4096 bytes.
  constexpr long kMaxLongs = 1024;  // 4 KiB: the base block and extension blocks
  int status = XRRGetOutputProperty(display, output, edid_atom, 0, kMaxLongs, False, False,
                                    AnyPropertyType, &type, &format, &count, &remaining, &data);
  // Only 8-bit data is accepted; count is then the number of bytes returned.
  bool ok = status == Success && data != nullptr && format == 8;
  if (ok) edid.assign(data, data + count);
  // The buffer is freed whether or not it was accepted.
  if (data != nullptr) XFree(data);
  return ok && !edid.empty();
}

}  // namespace

// Empty when the server has no name for the atom.
std::string XAtomText(Display* display, Atom atom) {
  char* name = XGetAtomName(display, atom);
  if (name == nullptr) return {};
  std::string text(name);
  XFree(name);
  return text;
}

std::vector<XMonitor> ListXMonitors(Display* display) {
  int count = 0;
  // Only active monitors are requested. A failed call or a zero count gives an empty list, which
  // keeps front() below valid.
  MonitorInfos infos(XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
  if (!infos || count <= 0) return {};
  ScreenResources resources(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));

  std::vector<XMonitor> monitors;
  bool any_primary = false;
  for (int i = 0; i < count; ++i) {
    monitors.push_back(MakeXMonitor(display, resources.get(), infos.get()[i]));
    any_primary = any_primary || monitors.back().entry.primary;
  }
  // When the server marks no monitor as primary, the first one listed is treated as primary.
  if (!any_primary) monitors.front().entry.primary = true;

  // Sort the entries with the shared order, then bring the RandR records along.
  std::map<MonitorHandle, XMonitor> by_handle;
  std::vector<MonitorEntry> entries;
  for (XMonitor& monitor : monitors) {
    entries.push_back(monitor.entry);
    by_handle[monitor.entry.handle] = monitor;
  }
  // The entries are ordered by SortMonitors, with the original RandR x as the key it is given. The
  // handles then pull each full XMonitor back out in the new order.
  SortMonitors(entries,
               [&by_handle](const MonitorEntry& m) { return by_handle.at(m.handle).rectLeft; });
  std::vector<XMonitor> sorted;
  for (const MonitorEntry& entry : entries) sorted.push_back(by_handle.at(entry.handle));
  return sorted;
}

// Opens a fresh display connection on each call. Gives an empty list when it cannot open, and the
// error text is discarded.
std::vector<MonitorEntry> EnumerateMonitors() {
  XDisplay display;
  std::string error;
  if (!display.Open(error)) return {};
  std::vector<MonitorEntry> entries;
  for (const XMonitor& monitor : ListXMonitors(display.get())) entries.push_back(monitor.entry);
  return entries;
}

// Stops at the first monitor with a matching name and an output. Gives empty when there is no
// display, no match, no EDID, or no name in the EDID.
std::string MonitorFriendlyName(const std::wstring& deviceName) {
  XDisplay display;
  std::string error;
  if (!display.Open(error)) return {};
  for (const XMonitor& monitor : ListXMonitors(display.get())) {
    if (monitor.entry.deviceName != deviceName || monitor.output == None) continue;
    std::vector<uint8_t> edid;
    if (!ReadOutputEdid(display.get(), monitor.output, edid)) return {};
    return EdidMonitorName(edid);
  }
  return {};
}

}  // namespace orvan
