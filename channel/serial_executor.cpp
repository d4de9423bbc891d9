/*
 * Runs posted tasks one at a time on a single worker thread that starts in the constructor. Tasks
 * run outside the mutex, so a task may Post more. Once stopping is set, queued and later posts are
 * dropped.
 */
#include "serial_executor.h"

namespace orvan {

SerialExecutor::SerialExecutor(Task on_thread_start, Task on_thread_exit)
    : thread_([this, start = std::move(on_thread_start), exit = std::move(on_thread_exit)] {
        Run(start, exit);
      }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void SerialExecutor::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialExecutor::Run(Task on_thread_start, Task on_thread_exit) {
  if (on_thread_start) on_thread_start();
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  if (on_thread_exit) on_thread_exit();
}

}  // namespace orvan
