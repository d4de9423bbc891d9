// Test helpers for the session: a Qt event loop pump, a coroutine runner, a fake native
// side on the real messenger and a TV signalling client on a real WebSocket.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QWebSocket>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

#include "method_channel.h"

namespace orvan::testing {

void ensureApp();
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
void pumpFor(int ms);

struct Outcome {
  bool done = false;
  std::optional<std::string> error;
};
// Runs a task to its end (or the timeout) on the event loop and reports how it ended.
Outcome runTask(QCoro::Task<> task, int timeoutMs = 10000);

struct FakeMonitor {
  FakeMonitor(int w, int h, bool isPrimary, int x, int y, std::string name)
      : width(w), height(h), primary(isPrimary), left(x), top(y), label(std::move(name)) {}

  int width = 1920;
  int height = 1080;
  bool primary = false;
  int left = 0;
  int top = 0;
  std::string label;
  std::optional<std::pair<int, int>> ownMode;  // set while the fake changed the mode
};

// Answers "orvan/native_video" like the native side would, from a list of monitors.
class FakeNative {
 public:
  explicit FakeNative(Messenger& messenger);

  struct Call {
    std::string method;
    EncodableValue arguments;
  };

  void setMonitors(std::vector<FakeMonitor> monitors);
  void setAvailable(bool available);
  void failStart(std::string message);
  void failAudio(std::string message);
  std::vector<Call> calls();
  std::vector<std::string> methods();
  void clearCalls();
  std::pair<int, int> monitorSize(int index);

 private:
  void handle(const MethodCall& call, MethodResult& result);

  MethodChannel channel_;
  std::mutex mutex_;  // guards everything below; the handler runs on the channel's thread
  bool available_ = true;
  std::vector<FakeMonitor> monitors_;
  std::optional<std::string> startError_;
  std::optional<std::string> audioError_;
  std::vector<Call> calls_;
};

class TvClient : public QObject {
  Q_OBJECT
 public:
  explicit TvClient(QString path = QStringLiteral("/"));
  // Drops the connection at once: a close handshake from the destructor leaks inside Qt.
  ~TvClient() override { socket.abort(); }
  bool open(int timeoutMs = 3000);
  void sendText(const QString& text) { socket.sendTextMessage(text); }
  void send(const QJsonObject& message);
  // The next received message of `type`, removed from the queue.
  std::optional<QJsonObject> next(const QString& type, int timeoutMs = 3000);
  // Every message received so far, in order, and forget them.
  QList<QJsonObject> takeAll();
  bool waitClosed(int timeoutMs = 3000);

  QWebSocket socket;
  QList<QJsonObject> received;
  bool closed = false;
  int closeCode = 0;
  QString closeReason;

 private:
  QString path_;
};

}  // namespace orvan::testing
