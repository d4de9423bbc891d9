#include "discovery_responder.h"

#include <QNetworkDatagram>
#include <stdexcept>

namespace orvan {

DiscoveryResponder::DiscoveryResponder(HostAnnouncement announcement, QObject* parent)
    : QObject(parent), announcement_(std::move(announcement)), reply_(announcement_.toJson()) {}

void DiscoveryResponder::start(quint16 port) {
  if (socket_) return;
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ReuseAddressHint)) {
    throw std::runtime_error("cannot bind UDP port " + std::to_string(port) + ": " +
                             socket->errorString().toStdString());
  }
  // Replies stay on the local network.
  socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
  socket->setSocketOption(QAbstractSocket::TtlOption, 1);
  connect(socket.get(), &QUdpSocket::readyRead, this, &DiscoveryResponder::onReadyRead);
  socket_ = std::move(socket);
}

void DiscoveryResponder::stop() { socket_.reset(); }

void DiscoveryResponder::onReadyRead() {
  while (socket_ && socket_->hasPendingDatagrams()) {
    QNetworkDatagram datagram = socket_->receiveDatagram();
    if (!datagram.isValid()) return;
    // Malformed UTF-8 turns into replacement characters and so never equals the probe.
    if (QString::fromUtf8(datagram.data()) != QLatin1String(kDiscoveryProbe)) continue;
    socket_->writeDatagram(reply_, datagram.senderAddress(), datagram.senderPort());
  }
}

}  // namespace orvan
