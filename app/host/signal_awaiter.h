// Waits once for a Qt signal, with a timeout.
//
// The connection is direct and dropped at the first delivery; the waiting coroutine is
// resumed later from a posted event, never inside the signal's emission (the sender may be
// destroyed by the code that runs after the wait).
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>

namespace orvan {

template <typename Sender, typename Signal>
class SignalOnce {
 public:
  SignalOnce(Sender* sender, Signal signal, std::chrono::milliseconds timeout)
      : sender_(sender), signal_(signal), timeout_(timeout) {}

  bool await_ready() const noexcept { return sender_.isNull(); }

  void await_suspend(std::coroutine_handle<> handle) {
    auto state = state_;
    state->handle = handle;
    state->guard = std::make_unique<QObject>();
    QObject* guard = state->guard.get();
    QObject::connect(
        sender_.data(), signal_, guard, [state] { finish(state, true); }, Qt::DirectConnection);
    QObject::connect(
        sender_.data(), &QObject::destroyed, guard, [state] { finish(state, false); },
        Qt::DirectConnection);
    QTimer::singleShot(timeout_, guard, [state] { finish(state, false); });
  }

  // True when the signal fired; false on timeout or when the sender went away.
  bool await_resume() const { return state_->fired; }

 private:
  struct State {
    std::coroutine_handle<> handle;
    std::unique_ptr<QObject> guard;
    bool done = false;
    bool fired = false;
  };

  static void finish(const std::shared_ptr<State>& state, bool fired) {
    if (state->done) return;
    state->done = true;
    state->fired = fired;
    // Deleting the guard disconnects everything; do it outside the current emission.
    state->guard.release()->deleteLater();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [state] { state->handle.resume(); }, Qt::QueuedConnection);
  }

  QPointer<Sender> sender_;
  Signal signal_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <typename Sender, typename Signal>
SignalOnce<Sender, Signal> waitForSignal(Sender* sender, Signal signal,
                                         std::chrono::milliseconds timeout) {
  return SignalOnce<Sender, Signal>(sender, signal, timeout);
}

}  // namespace orvan
