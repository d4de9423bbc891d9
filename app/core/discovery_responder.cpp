#include "discovery_responder.h"

#include <QNetworkDatagram>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace orvan {
namespace {
// Replies stay on the local network. Qt has no option for the unicast time-to-live.
void setUnicastTtl(QUdpSocket& socket, int ttl) {
  ::setsockopt(socket.socketDescriptor(), IPPROTO_IP, IP_TTL,
               reinterpret_cast<const char*>(&ttl), sizeof ttl);
}
}  // namespace

DiscoveryResponder::DiscoveryResponder(HostAnnouncement announcement, QObject* parent)
    : QObject(parent), announcement_(std::move(announcement)), reply_(announcement_.toJson()) {}

void DiscoveryResponder::start(quint16 port) {
  if (socket_) return;
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ReuseAddressHint)) {
    throw std::runtime_error("cannot bind UDP port " + std::to_string(port) + ": " +
                             socket->errorString().toStdString());
  }
  setUnicastTtl(*socket, 1);
  connect(socket.get(), &QUdpSocket::readyRead, this, &DiscoveryResponder::onReadyRead);
  socket_ = std::move(socket);
}

void DiscoveryResponder::stop() { socket_.reset(); }

void DiscoveryResponder::onReadyRead() {
  while (socket_ && socket_->hasPendingDatagrams()) {
    QNetworkDatagram datagram = socket_->receiveDatagram();
    if (!datagram.isValid()) return;
    // The probe is ASCII, so its text matches exactly when its bytes do: malformed UTF-8,
    // a byte-order mark or any extra byte never matches.
    if (datagram.data() != QByteArrayView(kDiscoveryProbe)) continue;
    socket_->writeDatagram(reply_, datagram.senderAddress(), datagram.senderPort());
  }
}

}  // namespace orvan
