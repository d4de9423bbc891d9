/*
 * Implements the client side of a WebSocket over a QTcpSocket. Free functions build masked client
 * frames, parse unmasked server frames and compute the handshake accept value, while
 * WebSocketClient moves through connecting, handshake, open and closed. Socket bytes collect in
 * buffer_; the handshake reader strips the HTTP response and leaves any following bytes for the
 * frame reader. Failures go through fail(), which emits closed at most once per open(), while
 * close() from this side ends without emitting it.
 */
#include "websocket_client.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>

namespace orvan::tv {
namespace {

// Appended to the client key before hashing, as RFC 6455 fixes for the accept value.
constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Limit on one frame's declared length and on a reassembled message.
constexpr qsizetype kMaxMessage = 64 * 1024 * 1024;

}  // namespace

// Always sets FIN, so nothing is fragmented on send. Lengths under 126 fit the 7-bit field; up to
// 65535 use 126 plus two big-endian bytes; larger use 127 plus eight, so 300 bytes give 0xFE 0x01
// 0x2C. The mask bit is set in every form, and each payload byte is XORed with the big-endian mask
// byte at its index mod 4.
QByteArray EncodeClientFrame(int opcode, const QByteArray& payload, quint32 mask) {
  QByteArray frame;
  frame.append(static_cast<char>(0x80 | (opcode & 0x0F)));
  const quint64 size = static_cast<quint64>(payload.size());
  if (size < 126) {
    frame.append(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.append(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.append(static_cast<char>(size >> shift));
  } else {
    frame.append(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.append(static_cast<char>(size >> shift));
  }
  const char maskBytes[4] = {static_cast<char>(mask >> 24), static_cast<char>(mask >> 16),
                             static_cast<char>(mask >> 8), static_cast<char>(mask)};
  frame.append(maskBytes, 4);
  for (qsizetype i = 0; i < payload.size(); ++i) frame.append(payload[i] ^ maskBytes[i % 4]);
  return frame;
}

// Returns 0 without touching frame until the header, extended length and whole payload are
// present; only then are FIN, opcode and payload filled. Header 0x81 0x05 followed by 2 payload
// bytes gives 0.
qsizetype DecodeServerFrame(const QByteArray& buffer, WebSocketFrame& frame) {
  if (buffer.size() < 2) return 0;
  const auto byte = [&](qsizetype i) { return static_cast<quint8>(buffer[i]); };
  if (byte(1) & 0x80) return -1;  // servers never mask
  quint64 size = byte(1) & 0x7F;
  qsizetype at = 2;
  const int extra = size == 126 ? 2 : size == 127 ? 8 : 0;
  if (buffer.size() < at + extra) return 0;
  if (extra > 0) {
    size = 0;
    for (int i = 0; i < extra; ++i) size = (size << 8) | byte(at + i);
    at += extra;
  }
  // Checked before the buffer comparison, so an oversized declared length fails at once instead of
  // waiting for bytes.
  if (size > static_cast<quint64>(kMaxMessage)) return -1;
  if (static_cast<quint64>(buffer.size() - at) < size) return 0;
  frame.final = (byte(0) & 0x80) != 0;
  frame.opcode = byte(0) & 0x0F;
  frame.payload = buffer.mid(at, static_cast<qsizetype>(size));
  return at + static_cast<qsizetype>(size);
}

QByteArray WebSocketAccept(const QByteArray& key) {
  return QCryptographicHash::hash(key + kGuid, QCryptographicHash::Sha1).toBase64();
}

WebSocketClient::WebSocketClient(QObject* parent) : QObject(parent) {
  connect(&socket_, &QTcpSocket::connected, this, &WebSocketClient::onConnected);
  connect(&socket_, &QTcpSocket::readyRead, this, &WebSocketClient::onReadyRead);
  // A disconnect and a socket error both go to fail, whose state check keeps a second one from
  // emitting closed again.
  connect(&socket_, &QTcpSocket::disconnected, this, [this] { fail("connection closed"); });
  connect(&socket_, &QTcpSocket::errorOccurred, this,
          [this](QAbstractSocket::SocketError) { fail(socket_.errorString()); });
}

void WebSocketClient::open(const QString& host, quint16 port, const QString& bindAddress) {
  host_ = host + ":" + QString::number(port);
  state_ = State::kConnecting;
  // Binding to port 0 before connecting fixes only the source address; a failure emits closed
  // before open returns.
  if (!bindAddress.isEmpty() && !socket_.bind(QHostAddress(bindAddress), 0)) {
    fail("cannot bind " + bindAddress + ": " + socket_.errorString());
    return;
  }
  socket_.connectToHost(host, port);
}

void WebSocketClient::onConnected() {
  QByteArray nonce(16, 0);
  // 16 random bytes, base64-encoded, form the handshake key, kept to check the server's answer.
  for (char& c : nonce) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  key_ = nonce.toBase64();
  state_ = State::kHandshake;
  socket_.write("GET / HTTP/1.1\r\nHost: " + host_.toUtf8() +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_ +
                "\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

void WebSocketClient::onReadyRead() {
  buffer_.append(socket_.readAll());
  // Both checks run in one call because the response header and the first frames can arrive in the
  // same read.
  if (state_ == State::kHandshake) readHandshake();
  if (state_ == State::kOpen) readFrames();
}

void WebSocketClient::readHandshake() {
  const qsizetype end = buffer_.indexOf("\r\n\r\n");
  if (end < 0) return;
  const QByteArray head = buffer_.left(end);
  // Only the header and its blank line are removed; later bytes stay for readFrames.
  buffer_.remove(0, end + 4);
  const QList<QByteArray> lines = head.split('\n');
  if (lines.isEmpty() || !lines[0].startsWith("HTTP/1.1 101")) {
    fail("no WebSocket upgrade: " + QString::fromUtf8(lines.value(0).trimmed()));
    return;
  }
  QByteArray accept;
  for (const QByteArray& line : lines) {
    const qsizetype colon = line.indexOf(':');
    // Header names match case-insensitively, and trimmed also drops the '\r' left by splitting on
    // '\n'.
    if (colon > 0 && line.left(colon).trimmed().toLower() == "sec-websocket-accept") {
      accept = line.mid(colon + 1).trimmed();
    }
  }
  if (accept != WebSocketAccept(key_)) {
    fail("the server's WebSocket accept key is wrong");
    return;
  }
  state_ = State::kOpen;
  emit opened();
}

void WebSocketClient::readFrames() {
  // Rechecks the state each turn because handleFrame may close the connection.
  while (state_ == State::kOpen) {
    WebSocketFrame frame;
    const qsizetype used = DecodeServerFrame(buffer_, frame);
    if (used == 0) return;
    if (used < 0) {
      fail("WebSocket protocol error");
      return;
    }
    buffer_.remove(0, used);
    handleFrame(frame);
  }
}

void WebSocketClient::handleFrame(const WebSocketFrame& frame) {
  switch (frame.opcode) {
    case kPing:
      send(kPong, frame.payload);
      return;
    // Echoes only the two-byte status code and reports any text after it as the reason.
    case kClose:
      send(kClose, frame.payload.left(2));
      fail(frame.payload.size() > 2
               ? "closed by the host: " + QString::fromUtf8(frame.payload.mid(2))
               : "closed by the host");
      return;
    case kText:
    case kContinuation:
      // Continuation frames append to whatever text came before, and the message is emitted only
      // on the frame with FIN set.
      message_.append(frame.payload);
      if (message_.size() > kMaxMessage) return fail("message too large");
      if (frame.final) emit textReceived(QString::fromUtf8(std::exchange(message_, {})));
      return;
    default:
      return;  // binary frames and pongs mean nothing here
  }
}

void WebSocketClient::sendText(const QString& text) {
  // Text sent while not open is dropped.
  if (state_ == State::kOpen) send(kText, text.toUtf8());
}

void WebSocketClient::send(int opcode, const QByteArray& payload) {
  // A fresh random mask for every frame.
  socket_.write(EncodeClientFrame(opcode, payload, QRandomGenerator::global()->generate()));
}

void WebSocketClient::close() {
  if (state_ != State::kOpen) return;
  send(kClose, QByteArray("\x03\xE8", 2));  // 1000: normal closure
  socket_.flush();
  // State goes to closed before disconnecting, so the disconnected signal reaches fail as a no-op
  // and closed is not emitted.
  state_ = State::kClosed;
  socket_.disconnectFromHost();
}

void WebSocketClient::fail(const QString& reason) {
  // Idle covers a fail before any open.
  if (state_ == State::kClosed || state_ == State::kIdle) return;
  state_ = State::kClosed;
  socket_.abort();
  emit closed(reason);
}

}  // namespace orvan::tv
