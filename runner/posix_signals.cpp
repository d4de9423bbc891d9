/*
 * Turns SIGINT and SIGTERM into a Qt signal through a self-pipe held in process-wide state, so
 * only one instance can own it at a time. The handler writes the signal number as one byte; a
 * notifier on the read end drains the pipe on the object's thread and emits each byte.
 */
#include "posix_signals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvan {
namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int signal) {
  const unsigned char byte = static_cast<unsigned char>(signal);
  // The pipe is non-blocking, so the handler never stalls; if the pipe is full, the byte is lost.
  [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  // If the pipe cannot be made, no handler is installed and both signals keep their default
  // action.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) emit terminationRequested(byte);
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  notifier_.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
}

}  // namespace orvan
