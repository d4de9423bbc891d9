#include "x_display.h"

#include <cstdlib>
#include <mutex>

namespace orvan {
namespace {

// The innermost trap of this thread; Xlib calls the error handler on the thread that reads
// the error, which is the thread that made (and syncs) the request.
thread_local XErrorTrap* current_trap = nullptr;
XErrorHandler previous_handler = nullptr;

void InstallHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { previous_handler = XSetErrorHandler(OnXError); });
}

}  // namespace

int OnXError(Display* display, XErrorEvent* event) {
  if (current_trap != nullptr && current_trap->display_ == display) {
    if (current_trap->error_code_ == 0) current_trap->error_code_ = event->error_code;
    return 0;
  }
  // Not ours: keep whatever behaviour the process had before.
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

XDisplay::~XDisplay() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool XDisplay::Open(std::string& error) {
  InstallHandlerOnce();
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    const char* name = std::getenv("DISPLAY");
    error = std::string("cannot open X display ") + (name != nullptr ? name : "(DISPLAY unset)");
    return false;
  }
  return true;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(current_trap) {
  InstallHandlerOnce();
  XSync(display_, False);  // errors of earlier requests are not this trap's
  current_trap = this;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  current_trap = outer_;
}

bool XErrorTrap::Failed() {
  XSync(display_, False);
  return error_code_ != 0;
}

}  // namespace orvan
