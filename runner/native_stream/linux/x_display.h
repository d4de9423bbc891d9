// A private connection to the X display named by $DISPLAY, and a guard that turns X protocol
// errors into failure results instead of Xlib's default (which ends the process).
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace orvan {

class XDisplay {
 public:
  XDisplay() = default;
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Opens the display named by $DISPLAY; false with a reason when it cannot be reached.
  bool Open(std::string& error);
  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

 private:
  Display* display_ = nullptr;
};

// The process's X error handler, installed by the first XDisplay::Open or XErrorTrap: it
// hands errors to the current thread's XErrorTrap and passes any other error on to the
// handler that was installed before.
int OnXError(Display* display, XErrorEvent* event);

// Records the protocol errors of requests made on the current thread while it lives.
// Xlib reports errors asynchronously, so Failed() first syncs with the server.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  bool Failed();
  // The X error code of the first trapped error (0 when none).
  int error_code() const { return error_code_; }

 private:
  friend int OnXError(Display*, XErrorEvent*);
  Display* display_;
  XErrorTrap* outer_;
  int error_code_ = 0;
};

}  // namespace orvan
