// The WebRTC library's screen sources on Linux: one per monitor of the X display, in the
// server's order, named by the monitor's name. The peer-connection half is not built yet.
#pragma once

#include "webrtc_library.h"

namespace orvan {

class X11WebRtcLibrary : public WebRtcLibrary {
 public:
  // `display` is an X display name; empty uses $DISPLAY.
  explicit X11WebRtcLibrary(QString display = QString());

  QCoro::Task<QList<ScreenSource>> screenSources() override;

  // The listing itself, without the coroutine; throws std::runtime_error without a display.
  QList<ScreenSource> listScreens() const;

 private:
  QString display_;
};

}  // namespace orvan
