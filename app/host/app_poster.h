// Hands channel replies to the Qt event loop of the app thread.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "messenger.h"

namespace orvan {

// Tasks are queued to `context`'s thread and dropped once `context` is gone.
inline AppPoster makeQtAppPoster(QObject* context) {
  QPointer<QObject> target(context);
  return [target](std::function<void()> task) {
    if (!target) return;
    QMetaObject::invokeMethod(target, std::move(task), Qt::QueuedConnection);
  };
}

}  // namespace orvan
