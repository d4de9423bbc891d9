// RandR 1.5 monitors of an X display, with the RandR objects the mode and thumbnail code
// needs beside each MonitorEntry.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <vector>

#include "monitors.h"

namespace orvan {

struct XMonitor {
  MonitorEntry entry;
  int32_t rectLeft = 0;    // left edge of the monitor rectangle, the ordering key
  bool automatic = false;  // made by the server for one output (not by --setmonitor)
  RROutput output = None;  // the monitor's first output, None when it has none
  RRCrtc crtc = None;      // that output's CRTC, None when the output is off
};

// The display's active monitors in monitor order.
//
// Automatic monitors take their size and position from their output's CRTC (the size of the
// current mode as shown, after rotation); user-defined monitors from their own rectangle.
// When no monitor is marked primary, RandR's first monitor counts as the primary one: X lets
// a desktop run without a primary output, the monitor order needs one.
std::vector<XMonitor> ListXMonitors(Display* display);

// The monitor's name on the X display (an output name for automatic monitors).
std::string XAtomText(Display* display, Atom atom);

// UTF-8 to wide text (invalid bytes are taken as Latin-1 characters).
std::wstring Utf8ToWide(const std::string& text);

}  // namespace orvan
