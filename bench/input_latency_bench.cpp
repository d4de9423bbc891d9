// Input latency: from a TV's record written to the input socket (TCP 47805 on loopback) to
// the resulting X event arriving at an application on the display. This is the record's whole
// trip through the host: TCP, InputServer, the "orvan/input" channel, the injection rules,
// XTest and the X server. It bounds "record received -> event injected" from above.
//
//   input_latency_bench [samples per scenario, default 2000]
// Runs its own Xvfb with two monitors; binds TCP 47805 (run it on a machine without a host).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app_poster.h"
#include "input_plugin.h"
#include "input_server.h"
#include "x_server.h"

// X headers last: their macros clash with Qt.
#include <X11/Xlib.h>

namespace orvan {
namespace {

using Clock = std::chrono::steady_clock;

struct Scenario {
  const char* name;
  int monitor;   // bound monitor, -1 for none
  uint8_t type;  // record type
};

// One TV connection and one application window on the display; measures each record.
class Probe {
 public:
  bool Open(const std::string& display) {
    x_ = XOpenDisplay(display.c_str());
    if (x_ == nullptr) return false;
    Window root = DefaultRootWindow(x_);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PointerMotionMask | KeyPressMask | KeyReleaseMask;
    window_ = XCreateWindow(x_, root, 0, 0, 3840, 1080, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWEventMask, &attributes);
    XMapRaised(x_, window_);
    XSync(x_, False);
    XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
    XSync(x_, False);

    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kInputPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  ~Probe() {
    if (socket_ >= 0) close(socket_);
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  // Microseconds from writing the record to receiving its event; -1 on a 1 s timeout.
  double Measure(const Scenario& scenario, int i) {
    uint8_t record[8] = {scenario.type, 0, 0, 0, 0, 0, 0, 0};
    bool press = i % 2 == 0;
    int16_t dx = press ? 1 : -1;  // back and forth: the pointer stays in place
    if (scenario.type == 1) {
      record[1] = press ? 1 : 0;  // press, release, press, ...
      record[2] = 0x1E;
    } else {
      record[4] = static_cast<uint8_t>(dx);
      record[5] = static_cast<uint8_t>(dx >> 8);
    }
    // Events are matched to the record by content: a bound monitor's first move also warps
    // the pointer to its middle, which is an event of its own.
    int x = 0, y = 0;
    Pointer(x, y);
    Clock::time_point start = Clock::now();
    if (send(socket_, record, sizeof record, 0) != sizeof record) return -1;
    while (Clock::now() - start < std::chrono::seconds(1)) {
      while (XPending(x_) > 0) {
        XEvent event;
        XNextEvent(x_, &event);
        bool ours = scenario.type == 1
                        ? event.type == (press ? KeyPress : KeyRelease)
                        : event.type == MotionNotify && event.xmotion.x_root == x + dx &&
                              event.xmotion.y_root == y;
        if (ours) return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      }
      pollfd p{ConnectionNumber(x_), POLLIN, 0};
      poll(&p, 1, 10);
    }
    return -1;
  }

 private:
  void Pointer(int& x, int& y) {
    Window root, child;
    int wx, wy;
    unsigned mask;
    XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &x, &y, &wx, &wy, &mask);
  }

  Display* x_ = nullptr;
  Window window_ = 0;
  int socket_ = -1;
};

void Pump(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QCoro::Task<> Capture(QCoro::Task<> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

void Run(QCoro::Task<> task) {
  bool done = false;
  Capture(std::move(task), &done);
  Pump([&] { return done; });
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[at];
}

int RunBench(int samples) {
  std::string error;
  auto server = test::XServer::StartXvfb(3840, 1080, error);
  if (!server || !server->AddMonitor("M0", {0, 0, 1920, 1080}, true, error, "screen") ||
      !server->AddMonitor("M1", {1920, 0, 1920, 1080}, false, error)) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", error.c_str());
    return 1;
  }
  test::ScopedEnv display("DISPLAY", server->display());
  Messenger messenger(makeQtAppPoster(QCoreApplication::instance()));
  RegisterInputPlugin(messenger);
  InputServer input(messenger);
  input.setAllowedPeer("127.0.0.1");
  Run(input.start());

  const Scenario scenarios[] = {
      {"mouse move, no monitor bound", -1, 2},
      {"mouse move, confined to monitor 1", 1, 2},
      {"key press/release", -1, 1},
  };
  std::printf("| Scenario | Samples | Median (us) | p99 (us) | Max (us) |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Scenario& scenario : scenarios) {
    Run(input.setMonitor(scenario.monitor));
    std::vector<double> latencies;
    std::atomic<bool> finished{false};
    std::thread tv([&] {
      Probe probe;
      if (probe.Open(server->display())) {
        for (int i = 0; i < samples + 100; ++i) {
          double us = probe.Measure(scenario, i);
          if (i >= 100 && us >= 0) latencies.push_back(us);  // the first 100 warm up
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      finished = true;
    });
    Pump([&] { return finished.load(); });
    tv.join();
    if (latencies.empty()) {
      std::printf("| %s | 0 | - | - | - |\n", scenario.name);
      continue;
    }
    std::printf("| %s | %zu | %.0f | %.0f | %.0f |\n", scenario.name, latencies.size(),
                Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0));
    std::fflush(stdout);
  }
  Run(input.stop());
  UnregisterInputPlugin();
  return 0;
}

}  // namespace
}  // namespace orvan

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  return orvan::RunBench(samples);
}
