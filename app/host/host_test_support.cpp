/*
 * Supplies the pieces the host tests share: a single QCoreApplication, loops that process Qt
 * events until a predicate holds or time runs out, and a runner that drives a coroutine to its end
 * on that loop. FakeNative puts a handler on the native video channel of a real messenger. It
 * answers from an in-memory monitor list under a mutex and records every call for later
 * inspection. TvClient opens a real WebSocket to the local signalling port, queues each received
 * text frame as a JSON object and lets tests pick messages by type. All waiting goes through
 * pumpUntil, so replies and frames arrive only while it processes events.
 */
#include "host_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QUrl>

namespace orvan::testing {

void ensureApp() {
  // QCoreApplication needs argc and argv to stay valid for its whole life, so they live in statics
  // rather than on this function's stack. The instance is created at most once and never deleted,
  // so every test in the process shares it.
  static int argc = 1;
  static char arg0[] = "host_test";
  static char* argv[] = {arg0, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // The predicate is checked before the clock, so a condition that already holds returns true at
  // once, even with a zero timeout. Otherwise each pass processes pending events for up to 10 ms
  // before checking again.
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The predicate never holds, so this always spends the full ms processing events. Tests use it to
// let stray events arrive before asserting that nothing more happened.
void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

namespace {
// Awaits the task and records how it ended. A thrown std::exception becomes its what() text, and
// done is set in both cases, so runTask can tell a finished task from one still pending.
QCoro::Task<> capture(QCoro::Task<> task, Outcome* outcome) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    outcome->error = e.what();
  }
  outcome->done = true;
}
}  // namespace

Outcome runTask(QCoro::Task<> task, int timeoutMs) {
  auto outcome = std::make_shared<Outcome>();
  // The wrapper runs until its first suspension when called, and the rest proceeds from events
  // processed in the loop below. On timeout the returned copy has done false.
  capture(std::move(task), outcome.get());
  pumpUntil([&] { return outcome->done; }, timeoutMs);
  return *outcome;
}

FakeNative::FakeNative(Messenger& messenger) : channel_(messenger, "orvan/native_video") {
  // Each call is answered synchronously inside handle, before the result object is destroyed at
  // the end of this lambda.
  channel_.SetMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> r) {
    handle(call, *r);
  });
}

void FakeNative::setMonitors(std::vector<FakeMonitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}
void FakeNative::setAvailable(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}
void FakeNative::failStart(std::string message) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(message);
}
void FakeNative::failAudio(std::string message) {
  std::lock_guard lock(mutex_);
  audioError_ = std::move(message);
}
std::vector<FakeNative::Call> FakeNative::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<std::string> FakeNative::methods() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.method);
  return names;
}
void FakeNative::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}
// Uses at(), so an index outside the current list throws std::out_of_range.
std::pair<int, int> FakeNative::monitorSize(int index) {
  std::lock_guard lock(mutex_);
  return {monitors_.at(index).width, monitors_.at(index).height};
}

// Every call is recorded before it is answered, including unknown methods and failing ones.
// Arguments are read from a map when there is one; otherwise each lookup yields its fallback, so
// start with no arguments targets monitor 0 and reports 1920 by 1080.
void FakeNative::handle(const MethodCall& call, MethodResult& result) {
  std::lock_guard lock(mutex_);
  calls_.push_back({call.method, call.arguments});
  const auto* args = call.arguments.Get<EncodableMap>();
  auto arg = [&](const char* key, int fallback) {
    return args ? MapInt32(*args, key).value_or(fallback) : fallback;
  };
  const std::string& m = call.method;
  if (m == "isAvailable") {
    result.Success(available_);
  } else if (m == "listMonitors") {
    EncodableList list;
    for (size_t i = 0; i < monitors_.size(); ++i) {
      const FakeMonitor& mon = monitors_[i];
      // Names come from the position, so the second monitor is reported as OUT-1 whatever its
      // label.
      list.push_back(EncodableMap{{"index", int32_t(i)},
                                  {"name", "OUT-" + std::to_string(i)},
                                  {"label", mon.label},
                                  {"width", mon.width},
                                  {"height", mon.height},
                                  {"primary", mon.primary},
                                  {"left", mon.left},
                                  {"top", mon.top}});
    }
    result.Success(list);
  } else if (m == "thumbnail") {
    const int index = arg("monitor", 0);
    if (index < 0 || index >= int(monitors_.size())) return result.Success();
    // The monitor index is placed inside the bytes so a test can tell which monitor a thumbnail
    // belongs to. An out-of-range index gets an empty success instead.
    EncodableBytes jpeg = {0xFF, 0xD8, uint8_t(index), 0xFF, 0xD9};
    result.Success(EncodableMap{{"width", 8}, {"height", 4}, {"jpeg", jpeg}});
  } else if (m == "start") {
    const int index = arg("monitor", 0);
    // A configured start error is checked before the index, so after failStart every start fails,
    // even for a valid monitor.
    if (startError_) return result.Error("NATIVE_VIDEO", *startError_);
    if (index < 0 || index >= int(monitors_.size())) {
      return result.Error("NATIVE_VIDEO", "no such monitor");
    }
    // Echoes the requested maximum size: {monitor: 0, maxWidth: 1280} yields 1280 by 1080.
    result.Success(EncodableMap{{"width", arg("maxWidth", 1920)}, {"height", arg("maxHeight", 1080)}});
  } else if (m == "startAudio") {
    if (audioError_) return result.Error("NATIVE_AUDIO", *audioError_);
    result.Success();
  } else if (m == "setResolution") {
    const int index = arg("monitor", -1);
    const int width = arg("width", 1920), height = arg("height", 1080);
    if (index < 0 || index >= int(monitors_.size())) return result.Success(false);
    FakeMonitor& mon = monitors_[index];
    // Answers false when the index is unknown or the mode is already the requested one, so callers
    // can tell a real mode switch.
    if (mon.width == width && mon.height == height) return result.Success(false);
    // Only the first change stores the original mode. After 1920x1080 to 1280x720 to 800x600,
    // ownMode still holds 1920x1080, and restoreResolution returns to that.
    if (!mon.ownMode) mon.ownMode = std::make_pair(mon.width, mon.height);
    mon.width = width;
    mon.height = height;
    result.Success(true);
  } else if (m == "restoreResolution") {
    // Here the monitor index arrives as a bare int32 rather than in a map. Any other argument, or
    // a monitor that was never changed, is a no-op that still succeeds.
    const int32_t* index = call.arguments.Get<int32_t>();
    if (index && *index >= 0 && *index < int(monitors_.size()) && monitors_[*index].ownMode) {
      FakeMonitor& mon = monitors_[*index];
      std::tie(mon.width, mon.height) = *mon.ownMode;
      mon.ownMode.reset();
    }
    result.Success();
  } else if (m == "stop" || m == "stopAudio") {
    result.Success();
  } else {
    result.NotImplemented();
  }
}

TvClient::TvClient(QString path) : path_(std::move(path)) {
  connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
    // Each text frame is parsed and queued in arrival order. Text that is not a JSON object is
    // queued as an empty object.
    received.append(QJsonDocument::fromJson(text.toUtf8()).object());
  });
  // Keeps the close code and reason from the moment of disconnection, for tests that check why the
  // host closed.
  connect(&socket, &QWebSocket::disconnected, this, [this] {
    closed = true;
    closeCode = socket.closeCode();
    closeReason = socket.closeReason();
  });
}

// True only if the connection came up before the timeout and was not closed meanwhile. A rejected
// connection sets closed, which ends the wait early.
bool TvClient::open(int timeoutMs) {
  socket.open(QUrl(QStringLiteral("ws://127.0.0.1:47801") + path_));
  return pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState || closed; },
                   timeoutMs) &&
         !closed;
}

void TvClient::send(const QJsonObject& message) {
  socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

std::optional<QJsonObject> TvClient::next(const QString& type, int timeoutMs) {
  std::optional<QJsonObject> found;
  pumpUntil(
      [&] {
        // Scans from the oldest message on each pass, so the first match is taken and other
        // messages stay queued for later calls. After a timeout the result is empty.
        for (qsizetype i = 0; i < received.size(); ++i) {
          if (received[i].value("type").toString() == type) {
            found = received.takeAt(i);
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

QList<QJsonObject> TvClient::takeAll() {
  QList<QJsonObject> all;
  // Swapping leaves received empty in one step.
  all.swap(received);
  return all;
}

bool TvClient::waitClosed(int timeoutMs) {
  return pumpUntil([&] { return closed; }, timeoutMs);
}

}  // namespace orvan::testing
