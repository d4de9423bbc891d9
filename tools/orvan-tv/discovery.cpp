/*
 * Finds hosts by sending one UDP probe to the discovery port and collecting the announcements that
 * come back until a timer fires. read() drains every pending datagram and keeps the ones
 * ParseAnnouncement accepts, stamping each with its sender address and skipping a second answer
 * from the same address and port. When the timer fires, finished carries the list; when binding
 * fails, it carries an error instead.
 */
#include "discovery.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTimer>

namespace orvan::tv {

bool ParseAnnouncement(const QByteArray& datagram, HostInfo& host) {
  const QJsonDocument document = QJsonDocument::fromJson(datagram);
  const QJsonObject object = document.object();
  if (!document.isObject() || object.value("type").toString() != "mirelo_host") return false;
  const int port = object.value("port").toInt(-1);
  // A missing or non-numeric port reads as -1, so it fails here just like any value outside 1 to
  // 65535.
  if (port <= 0 || port > 0xFFFF) return false;
  host.name = object.value("name").toString();
  host.os = object.value("os").toString();
  host.port = static_cast<quint16>(port);
  host.gamepad = object.value("gamepad").toBool();
  return true;
}

void Discovery::start(const QHostAddress& bindAddress, const QHostAddress& target, int timeoutMs) {
  connect(&socket_, &QUdpSocket::readyRead, this, &Discovery::read);
  if (!socket_.bind(bindAddress, 0)) {
    const QString error = "cannot bind the discovery socket: " + socket_.errorString();
    // This is emitted from the event loop rather than inside start(), so the failure reaches
    // listeners the same way a normal finish does.
    QTimer::singleShot(0, this, [this, error] { emit finished({}, error); });
    return;
  }
  socket_.writeDatagram(QByteArray(kDiscoveryProbe), target, kDiscoveryPort);
  QTimer::singleShot(timeoutMs, this, [this] { emit finished(hosts_, {}); });
}

void Discovery::read() {
  while (socket_.hasPendingDatagrams()) {
    const QNetworkDatagram datagram = socket_.receiveDatagram();
    HostInfo host;
    if (!ParseAnnouncement(datagram.data(), host)) continue;
    host.address = datagram.senderAddress();
    const bool known = std::any_of(hosts_.begin(), hosts_.end(), [&](const HostInfo& h) {
      return h.address == host.address && h.port == host.port;
    });
    if (!known) hosts_.append(host);
  }
}

}  // namespace orvan::tv
