// One worker thread that runs posted tasks one at a time, in the order they were posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvan {

class SerialExecutor {
 public:
  using Task = std::function<void()>;

  // `on_thread_start` and `on_thread_exit` run on the worker thread itself (for example to
  // enter and leave a COM apartment on Windows).
  explicit SerialExecutor(Task on_thread_start = {}, Task on_thread_exit = {});
  // Finishes the running task, discards the queued ones and joins the thread.
  ~SerialExecutor();

  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void Post(Task task);
  bool IsWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Run(Task on_thread_start, Task on_thread_exit);

  std::mutex mutex_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvan
