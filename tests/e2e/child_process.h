// A program run in the background by a test or benchmark: started with posix_spawn, stopped
// with a signal, waited for with a time limit. Its output goes to a file for later reading.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvan::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // `outputPath`: file for standard output and error (empty: inherit).
  bool Start(const std::vector<std::string>& argv, const std::string& outputPath,
             std::string& error);
  // Sends `signal` (SIGTERM by default) to the child.
  void Signal(int signal);
  // Waits until the child ends; its exit status, or -1 after `timeout` (the child keeps running).
  int Wait(std::chrono::milliseconds timeout);
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The whole content of a file (empty when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace orvan::test
