// A small WebSocket client (RFC 6455) for the signalling connection. Unlike a stock client it
// can bind its local address first, so a TV run on this machine can speak from 127.0.0.2 and
// the host streams to that address instead of to itself.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

namespace orvan::tv {

enum WebSocketOpcode {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10
};

struct WebSocketFrame {
  bool final = true;
  int opcode = kText;
  QByteArray payload;
};

// A client frame: always masked with `mask`.
QByteArray EncodeClientFrame(int opcode, const QByteArray& payload, quint32 mask);
// Reads one server frame from the front of `buffer`: the bytes it took, 0 when more are needed,
// -1 when the bytes break the protocol (a masked server frame, a bad length).
qsizetype DecodeServerFrame(const QByteArray& buffer, WebSocketFrame& frame);
// The Sec-WebSocket-Accept value the server must answer for `key`.
QByteArray WebSocketAccept(const QByteArray& key);

class WebSocketClient : public QObject {
  Q_OBJECT

 public:
  explicit WebSocketClient(QObject* parent = nullptr);

  // Connects to ws://host:port/ from `bindAddress` (empty: the system's choice).
  void open(const QString& host, quint16 port, const QString& bindAddress);
  void sendText(const QString& text);
  void close();
  bool isOpen() const { return state_ == State::kOpen; }

 signals:
  void opened();
  void textReceived(const QString& text);
  void closed(const QString& reason);

 private:
  enum class State { kIdle, kConnecting, kHandshake, kOpen, kClosed };

  void onConnected();
  void onReadyRead();
  void readHandshake();
  void readFrames();
  void handleFrame(const WebSocketFrame& frame);
  void send(int opcode, const QByteArray& payload);
  void fail(const QString& reason);

  QTcpSocket socket_;
  State state_ = State::kIdle;
  QString host_;
  QByteArray key_;
  QByteArray buffer_;
  QByteArray message_;  // text of a fragmented message so far
};

}  // namespace orvan::tv
