/*
 * Lets one permitted client stream fixed-size input records over TCP and forwards them to the
 * native side through the input channel. A connection is accepted only from the allowed peer
 * address. Accepting one drops any earlier client and asks the native side to release held input.
 * Incoming bytes collect in pending_ until at least one whole record is there, and each
 * whole-record batch is sent without waiting for a reply. Accepting a client, a closed socket, a
 * changed peer that drops the client, and stop each issue a releaseAll call.
 */
#include "input_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <stdexcept>

#include "channel_error.h"
#include "log.h"

namespace orvan {

InputServer::InputServer(Messenger& messenger, QObject* parent)
    : QObject(parent), channel_(messenger, kInputChannel) {}

InputServer::~InputServer() = default;

QCoro::Task<> InputServer::start() {
  // Calling start while already listening does nothing. On a failed listen the server is deleted
  // before throwing, so a later start can try again.
  if (server_ != nullptr) co_return;
  auto* server = new QTcpServer(this);
  if (!server->listen(QHostAddress::AnyIPv4, kInputPort)) {
    QString reason = server->errorString();
    delete server;
    throw std::runtime_error(QStringLiteral("cannot listen for input on TCP port %1: %2")
                                 .arg(kInputPort)
                                 .arg(reason)
                                 .toStdString());
  }
  connect(server, &QTcpServer::newConnection, this, &InputServer::_onNewConnection);
  server_ = server;
}

QCoro::Task<> InputServer::stop() {
  // The client is dropped and active cleared before the listener closes. The release is awaited
  // last, so when stop finishes, callers know held input was let go.
  if (_dropClient()) _setActive(false);
  if (server_ != nullptr) {
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
  }
  co_await _release();
}

QCoro::Task<> InputServer::setMonitor(int monitor) {
  // The outcome does not matter: without a binding, input still works, unconfined.
  co_await channel_.invokeMethod("setMonitor", static_cast<int32_t>(monitor));
}

void InputServer::setAllowedPeer(const QString& address) {
  // An empty or unparsable address leaves a null QHostAddress, which _isAllowed treats as allowing
  // nobody.
  allowedPeer_ = address.isEmpty() ? QHostAddress() : QHostAddress(address);
  // A client whose address still matches is kept. Otherwise it is dropped and marked inactive, and
  // a release is started without waiting for its reply.
  if (client_ == nullptr || _isAllowed(clientAddress_)) return;
  _dropClient();
  _setActive(false);
  _release();
}

bool InputServer::_isAllowed(const QHostAddress& address) const {
  return !allowedPeer_.isNull() &&
         allowedPeer_.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

void InputServer::_onNewConnection() {
  // Drains every pending connection in one call, since one newConnection signal may cover several.
  while (server_ != nullptr && server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    if (_isAllowed(socket->peerAddress())) {
      _accept(socket);
      continue;
    }
    // Anyone else on the network must not type into this PC: close without reading.
    logLine(
        kInputLogPrefix,
        QStringLiteral("refused input connection from %1").arg(socket->peerAddress().toString()));
    socket->abort();
    socket->deleteLater();
  }
}

void InputServer::_accept(QTcpSocket* socket) {
  _dropClient();
  // The previous client is dropped and its held input released before the new socket is adopted.
  // active_ is left as is until the new client sends a whole record.
  _release();
  // Reparenting ties the socket's lifetime to this object instead of to the listener, which stop
  // deletes.
  socket->setParent(this);
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  client_ = socket;
  clientAddress_ = socket->peerAddress();
  pending_.clear();
  emit changed();
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onData(socket); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { _onClosed(socket); });
  // Both disconnected and errorOccurred lead to _onClosed. Whichever comes second finds the socket
  // no longer equal to client_ and returns.
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { _onClosed(socket); });
}

void InputServer::_onData(QTcpSocket* socket) {
  // Data from a socket that is no longer the current client is ignored.
  if (socket != client_) return;
  pending_.append(socket->readAll());
  // Rounds down to a multiple of 8. For example, 3 bytes then 9 give 12 pending: whole is 8, one
  // record is sent and 4 bytes wait for the next read.
  qsizetype whole = pending_.size() / kInputRecordBytes * kInputRecordBytes;
  if (whole == 0) return;
  EncodableBytes batch(pending_.begin(), pending_.begin() + whole);
  pending_.remove(0, whole);
  _setActive(true);
  // Not waited for: the channel keeps the batches in the order they were cut.
  channel_.InvokeMethod("inject", std::move(batch), nullptr);
}

void InputServer::_onClosed(QTcpSocket* socket) {
  if (socket != client_) return;
  if (socket->bytesAvailable() > 0) _onData(socket);  // whole records that came with the end
  _dropClient();
  // active_ is cleared directly, and changed is emitted even when it was already false.
  active_ = false;
  emit changed();
  _release();
}

bool InputServer::_dropClient() {
  // State is cleared before the socket is touched, so the client is forgotten even if closing it
  // emits signals.
  QTcpSocket* socket = client_;
  client_ = nullptr;
  clientAddress_ = QHostAddress();
  pending_.clear();
  if (socket == nullptr) return false;
  socket->disconnect(this);  // its last signals must not reach us
  socket->abort();
  socket->deleteLater();
  return true;
}

void InputServer::_setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  emit changed();
}

QCoro::Task<> InputServer::_release() {
  MethodReply reply = co_await channel_.invokeMethod("releaseAll");
  if (!reply.IsSuccess()) {
    // A failed release is logged but not thrown, so stop and the other callers never fail because
    // of it.
    logLine(kInputLogPrefix,
            QStringLiteral("releaseAll failed: %1")
                .arg(QString::fromStdString(ChannelError::fromReply("releaseAll", reply).what())));
  }
}

}  // namespace orvan
