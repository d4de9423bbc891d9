#pragma once

#include <QObject>

namespace orvan {
Q_NAMESPACE

// The session's status; the order of the values is their index.
enum class HostStatus {
  stopped,
  waiting,
  tvConnected,
  starting,
  streaming,
  videoConnecting,
  videoInterrupted,
  videoFailed,
  streamStopped,
  error,
};
Q_ENUM_NS(HostStatus)

}  // namespace orvan
