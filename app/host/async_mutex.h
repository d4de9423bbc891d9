// A mutex for coroutines on the app thread: waiters are resumed one at a time, in the order
// they asked, from posted events.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <deque>
#include <utility>

namespace orvan {

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  class LockAwaiter {
   public:
    explicit LockAwaiter(AsyncMutex* mutex) : mutex_(mutex) {}
    bool await_ready() {
      if (mutex_->locked_) return false;
      mutex_->locked_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { mutex_->waiters_.push_back(handle); }
    Guard await_resume() { return Guard(mutex_); }

   private:
    AsyncMutex* mutex_;
  };

  // `auto guard = co_await mutex.lock();` holds the mutex until the guard goes away.
  LockAwaiter lock() { return LockAwaiter(this); }

 private:
  void unlock() {
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The mutex passes straight to the next waiter and stays locked.
    std::coroutine_handle<> next = waiters_.front();
    waiters_.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
  }

  bool locked_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace orvan
