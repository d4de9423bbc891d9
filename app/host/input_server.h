// The input server: accepts the TV's input connection on TCP 47805, cuts the byte stream into
// whole 8-byte records and hands them in batches to the "orvan/input" channel, which injects
// them. Only the TV that holds the signalling connection may send input: connections from any
// other address are closed at once, unread. Every change of client releases whatever the
// previous one held down.
#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include "method_channel.h"

class QTcpServer;
class QTcpSocket;

namespace orvan {

inline constexpr quint16 kInputPort = 47805;
inline constexpr char kInputChannel[] = "orvan/input";
inline constexpr qsizetype kInputRecordBytes = 8;

class InputServer : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool active READ active NOTIFY changed)

 public:
  explicit InputServer(Messenger& messenger, QObject* parent = nullptr);
  ~InputServer() override;

  // Listens on TCP 47805 on all IPv4 addresses; fails with std::runtime_error when the port
  // cannot be bound.
  QCoro::Task<> start();
  // Drops the client, closes the listener, then releases everything held (and waits for it).
  QCoro::Task<> stop();
  // Binds injected input to monitor `monitor` (-1: none). Failures are swallowed.
  QCoro::Task<> setMonitor(int monitor);

  // The address of the TV that holds the signalling connection; empty: none, refuse all.
  // A current client from another address is dropped (with the release step).
  void setAllowedPeer(const QString& address);

  // True once the current client has delivered a whole record.
  bool active() const { return active_; }

 signals:
  void changed();

 private slots:
  void _onNewConnection();

 private:
  bool _isAllowed(const QHostAddress& address) const;
  void _accept(QTcpSocket* socket);
  void _onData(QTcpSocket* socket);
  void _onClosed(QTcpSocket* socket);
  // Forgets the current client and closes it at once; tells whether there was one.
  bool _dropClient();
  void _setActive(bool active);
  QCoro::Task<> _release();

  MethodChannel channel_;
  QTcpServer* server_ = nullptr;
  QPointer<QTcpSocket> client_;
  QHostAddress clientAddress_;
  QByteArray pending_;        // the tail of the stream that is not yet a whole record
  QHostAddress allowedPeer_;  // null: nobody
  bool active_ = false;
};

}  // namespace orvan
