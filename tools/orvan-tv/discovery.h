// Finding hosts: the discovery probe goes to UDP port 47800 (broadcast by default) and every
// host answers with its announcement.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUdpSocket>

namespace orvan::tv {

struct HostInfo {
  QHostAddress address;
  QString name;
  QString os;
  quint16 port = 47801;  // signalling port
  bool gamepad = false;
};

inline constexpr quint16 kDiscoveryPort = 47800;
inline constexpr const char* kDiscoveryProbe = "MIRELO_DISCOVER_V1";

// Reads a host's announcement; false for anything else.
bool ParseAnnouncement(const QByteArray& datagram, HostInfo& host);

class Discovery : public QObject {
  Q_OBJECT

 public:
  // Sends the probe to `target` and collects answers for `timeoutMs`.
  void start(const QHostAddress& bindAddress, const QHostAddress& target, int timeoutMs);

 signals:
  void finished(const QList<orvan::tv::HostInfo>& hosts, const QString& error);

 private:
  void read();

  QUdpSocket socket_;
  QList<HostInfo> hosts_;
};

}  // namespace orvan::tv
