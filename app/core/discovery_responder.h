// Answers the TV's discovery probe on UDP 47800 with the host's announcement, sent straight
// back to the probe's source address and port.
#pragma once

#include <QObject>
#include <QUdpSocket>
#include <memory>

#include "host_announcement.h"

namespace orvan {

class DiscoveryResponder : public QObject {
  Q_OBJECT
 public:
  explicit DiscoveryResponder(HostAnnouncement announcement, QObject* parent = nullptr);

  // Binds UDP 47800 on all IPv4 addresses; throws std::runtime_error when it cannot.
  void start(quint16 port = kDiscoveryPort);
  // Closes the socket if open; may be called again.
  void stop();
  bool isStarted() const { return socket_ != nullptr; }

 private:
  void onReadyRead();

  HostAnnouncement announcement_;
  QByteArray reply_;
  std::unique_ptr<QUdpSocket> socket_;
};

}  // namespace orvan
