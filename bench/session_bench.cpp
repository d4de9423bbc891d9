// What a TV feels of the session: from "start" to the first video datagram and to the first
// decoded picture (several starts, no mode change needed), and what the 3-second thumbnail
// refresh of two monitors costs the idle host in CPU time, with the idle host's memory.
//
// Runs the real orvan executable on a private Xvfb with two 1920x1080 monitors; the TV speaks
// from 127.0.0.2 so that host and TV ports stay apart.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tv_video.h"
#include "websocket_client.h"
#include "x_server.h"

namespace {

using Clock = std::chrono::steady_clock;

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// CPU seconds (user + system) and resident memory in KiB of a process.
std::pair<double, long> cpuAndRss(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  unsigned long utime = 0, stime = 0;
  long rssPages = 0;
  for (int i = 3; i <= 13; ++i) fields >> skip;
  fields >> utime >> stime;
  for (int i = 16; i <= 23; ++i) fields >> skip;
  fields >> rssPages;
  const double tick = double(sysconf(_SC_CLK_TCK));
  return {(utime + stime) / tick, rssPages * (sysconf(_SC_PAGESIZE) / 1024)};
}

double percentile(std::vector<double> v, double p) { return orvan::tv::Percentile(std::move(v), p); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int starts = argc > 1 ? std::atoi(argv[1]) : 10;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 30;

  std::string error;
  auto server = orvan::test::XServer::StartXvfb(3840, 1080, error);
  if (!server || !server->AddMonitor("LEFT", {0, 0, 1920, 1080}, true, error, "screen") ||
      !server->AddMonitor("RIGHT", {1920, 0, 1920, 1080}, false, error)) {
    std::fprintf(stderr, "session_bench: %s\n", error.c_str());
    return 1;
  }
  orvan::test::TempDir runtime;
  QProcess host;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(server->display()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
  env.insert("ORVAN_ENCODER", "x264");
  host.setProcessEnvironment(env);
  host.setStandardErrorFile(QProcess::nullDevice());
  host.start(ORVAN_EXECUTABLE, {"--headless"});
  if (!host.waitForStarted(5000)) return 1;

  // Idle: only the thumbnail refresh runs.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto [cpuBefore, rssBefore] = cpuAndRss(host.processId());
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const auto [cpuAfter, rssIdle] = cpuAndRss(host.processId());
  const double refreshes = idleSeconds / 3.0;
  std::printf("idle host, 2 monitors: %.1f ms CPU per 3-second thumbnail refresh (%.2f%% of one core), RSS %ld KiB\n",
              1000.0 * (cpuAfter - cpuBefore) / refreshes,
              100.0 * (cpuAfter - cpuBefore) / idleSeconds, rssIdle);

  orvan::tv::TvVideo video;
  orvan::tv::VideoOptions options;
  options.bindAddress = "127.0.0.2";
  if (!video.Start(options, error)) {
    std::fprintf(stderr, "session_bench: %s\n", error.c_str());
    return 1;
  }
  orvan::tv::WebSocketClient tv;
  QList<QJsonObject> received;
  QObject::connect(&tv, &orvan::tv::WebSocketClient::textReceived, [&](const QString& text) {
    received.append(QJsonDocument::fromJson(text.toUtf8()).object());
  });
  bool open = false;
  for (int attempt = 0; attempt < 50 && !open; ++attempt) {
    tv.open("127.0.0.1", 47801, "127.0.0.2");
    open = pumpUntil([&] { return tv.isOpen(); }, 200);
  }
  if (!open) return 1;
  auto send = [&](const QJsonObject& m) {
    tv.sendText(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
  };
  send({{"type", "hello"}, {"screenWidth", 1920}, {"screenHeight", 1080}});
  pumpUntil([&] { return !received.isEmpty(); }, 5000);

  std::vector<double> toDatagram, toDecoded;
  for (int i = 0; i < starts; ++i) {
    // The TV resets its counters when a new stream begins (asked for after the previous stop).
    const int64_t datagramsBefore = video.Stats().assembler.datagrams;
    const int64_t decodedBefore = video.Decoded();
    const auto t0 = Clock::now();
    send({{"type", "start"}, {"displayId", "native:0"}});
    std::optional<Clock::time_point> datagram, decoded;
    pumpUntil(
        [&] {
          if (!datagram && video.Stats().assembler.datagrams > datagramsBefore) datagram = Clock::now();
          if (!decoded && video.Decoded() > decodedBefore) decoded = Clock::now();
          return datagram && decoded;
        },
        10000);
    auto ms = [&](Clock::time_point t) {
      return std::chrono::duration<double, std::milli>(t - t0).count();
    };
    if (datagram) toDatagram.push_back(ms(*datagram));
    if (decoded) toDecoded.push_back(ms(*decoded));
    send({{"type", "stop"}});
    video.NewStream();
    pumpUntil([] { return false; }, 500);
  }
  std::printf("start -> first video datagram: median %.1f ms, p90 %.1f ms (%zu starts)\n",
              percentile(toDatagram, 50), percentile(toDatagram, 90), toDatagram.size());
  std::printf("start -> first decoded frame:  median %.1f ms, p90 %.1f ms (%zu starts)\n",
              percentile(toDecoded, 50), percentile(toDecoded, 90), toDecoded.size());
  video.Stop();
  tv.close();
  host.terminate();
  host.waitForFinished(10000);
  return toDecoded.size() == size_t(starts) ? 0 : 1;
}
