// The WebRTC peer-connection library as the session sees it.
#pragma once

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace orvan {

// One capturable screen (never a window).
struct ScreenSource {
  QString id;
  QString name;
};

class WebRtcLibrary {
 public:
  virtual ~WebRtcLibrary() = default;

  // The screens the library can capture, in its own order; fails with an exception when the
  // library cannot list them.
  virtual QCoro::Task<QList<ScreenSource>> screenSources() = 0;
};

}  // namespace orvan
