/*
 * Lists the X display's RandR monitors as screen sources, with ids "screen:N" by index and the
 * monitor's atom name, or a single unnamed screen:0 when there are none. Each call opens its own
 * connection, and screenSources() only wraps this synchronous listing in a coroutine.
 */
#include "x11_screen_sources.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <stdexcept>

namespace orvan {

X11WebRtcLibrary::X11WebRtcLibrary(QString display) : display_(std::move(display)) {}

QCoro::Task<QList<ScreenSource>> X11WebRtcLibrary::screenSources() { co_return listScreens(); }

QList<ScreenSource> X11WebRtcLibrary::listScreens() const {
  const QByteArray name = display_.toLocal8Bit();
  // The deleter closes the connection on every return and on the throw below.
  std::unique_ptr<Display, int (*)(Display*)> display(
      XOpenDisplay(display_.isEmpty() ? nullptr : name.constData()), XCloseDisplay);
  if (!display) throw std::runtime_error("cannot open the X display to list screens");

  QList<ScreenSource> sources;
  int count = 0;
  XRRMonitorInfo* monitors =
      XRRGetMonitors(display.get(), DefaultRootWindow(display.get()), True, &count);
  for (int i = 0; i < count; ++i) {
    // A monitor with no name atom gets an empty name.
    char* atomName = monitors[i].name ? XGetAtomName(display.get(), monitors[i].name) : nullptr;
    sources.append({QStringLiteral("screen:%1").arg(i),
                    atomName ? QString::fromLocal8Bit(atomName) : QString()});
    if (atomName) XFree(atomName);
  }
  // Freed only after the loop, once every name has been copied into a QString.
  if (monitors) XRRFreeMonitors(monitors);
  if (sources.isEmpty()) {
    // A server without RandR monitors still has its one screen.
    sources.append({QStringLiteral("screen:0"), QString()});
  }
  return sources;
}

}  // namespace orvan
