// Owning handles for RandR's allocated replies.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace orvan {

// A unique_ptr deleter that hands a RandR reply to its Xlib free function; the null check means
// the free function is never called with a null pointer.
template <typename T, void (*Free)(T*)>
struct XRRDeleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};

using ScreenResources =
    std::unique_ptr<XRRScreenResources, XRRDeleter<XRRScreenResources, XRRFreeScreenResources>>;
using OutputInfo = std::unique_ptr<XRROutputInfo, XRRDeleter<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, XRRDeleter<XRRCrtcInfo, XRRFreeCrtcInfo>>;

}  // namespace orvan
