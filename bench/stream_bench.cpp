// The native stream as users feel it, on a private 1920x1080 X display with a picture that
// changes all the time: per frame, encoder time and capture → last datagram time; end-to-end
// latency from the screen read to the picture decoded at orvan-tv; the sustained encoded rate;
// and the sender's raw throughput on loopback.
//   stream_bench [seconds per size]
// Needs Xvfb and the orvan-tv executable (built beside it). Uses x264 unless ORVAN_ENCODER says
// otherwise.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "screen_painter.h"
#include "stream_session.h"
#include "udp_video_sender.h"
#include "x_server.h"

namespace orvan::bench {
namespace {

using namespace std::chrono_literals;

// Size of the private Xvfb screen. RunSize passes each output size as a maximum, and the session
// reports the size it actually chose.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// orvan-tv binds this loopback address, and the sender in this process sends to it.
constexpr const char* kTvAddress = "127.0.0.2";

// Nearest-rank percentile on a sorted copy, with the fractional index rounded. For example, with 5
// values and p = 0.95 the index is 0.95 * 4 + 0.5 = 4.3, which gives index 4, the largest value.
// An empty list gives 0, so a size with no measured frames still prints a row.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// Binding to port 0 lets the system choose a free port. Its number is read before the probe is
// destroyed on return, and orvan-tv is then told to bind that port.
uint16_t FreeTvPort() {
  UdpSocket probe;
  probe.Create();
  probe.Bind(kTvAddress, 0);
  return probe.LocalPort();
}

// Frame id → decoded time (ms of the monotonic clock) from orvan-tv's frame log.
std::map<int64_t, double> DecodedTimes(const std::string& path) {
  // A row counts only when it has exactly 7 comma-separated fields and its seventh field is not
  // negative. Field 0 is the frame id and field 5 is the decoded time. A repeated id keeps the
  // last row's time. A non-numeric field makes std::stod or std::stoll throw.
  std::map<int64_t, double> times;
  std::ifstream log(path);
  std::string line;
  std::getline(log, line);  // header
  while (std::getline(log, line)) {
    std::stringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    if (f.size() == 7 && std::stod(f[6]) >= 0) times[std::stoll(f[0])] = std::stod(f[5]);
  }
  return times;
}

// Results for one output size. Each vector holds one value in milliseconds per frame observed
// after the warm-up.
struct Row {
  int width = 0;
  int height = 0;
  std::vector<double> encodeMs;
  std::vector<double> captureToSentMs;
  std::vector<double> convertMs;  // reading the screen and converting it
  std::vector<double> sendMs;     // encoder output to the last datagram
  std::vector<double> endToEndMs;
  double fps = 0;
  double mbit = 0;
  int64_t captured = 0;
};

// The "+" column is the median capture-to-sent time minus the median encode time, which is the
// time spent outside the encoder. For example, 9.00 and 6.50 print as +2.50. The last column
// counts the frames that have encode timings.
void PrintRow(const Row& r) {
  const double encodeMedian = Percentile(r.encodeMs, 0.5);
  std::printf(
      "| %dx%d | %.1f | %.2f / %.2f | %.2f / %.2f (+%.2f) | %.2f | %.2f | %.1f / %.1f | "
      "%.1f | %zu |\n",
      r.width, r.height, r.fps, encodeMedian, Percentile(r.encodeMs, 0.95),
      Percentile(r.captureToSentMs, 0.5), Percentile(r.captureToSentMs, 0.95),
      Percentile(r.captureToSentMs, 0.5) - encodeMedian, Percentile(r.convertMs, 0.5),
      Percentile(r.sendMs, 0.5), Percentile(r.endToEndMs, 0.5), Percentile(r.endToEndMs, 0.95),
      r.mbit, r.encodeMs.size());
}

// Starts orvan-tv on a fresh port and streams to it for `seconds` after a 1 s warm-up, then fills
// `row`. Returns false if orvan-tv or the session cannot start.
bool RunSize(const std::string& tvExe, int maxWidth, int maxHeight, double seconds, Row& row) {
  const uint16_t port = FreeTvPort();
  test::TempDir dir;
  const std::string frameLog = dir.path() + "/frames.csv";
  test::ChildProcess tv;
  std::string error;
  if (!tv.Start({tvExe, "--video-only", "--bind", kTvAddress, "--video-port", std::to_string(port),
                 "--quiet", "--frame-log", frameLog},
                dir.path() + "/tv.log", error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  // Gives orvan-tv time to bind its port before the session starts sending to it.
  std::this_thread::sleep_for(500ms);

  std::mutex lock;
  std::vector<FrameTiming> timings;
  StreamSession session;
  // The observer and this thread both touch `timings`, so every access takes `lock`.
  session.SetFrameObserver([&](const FrameTiming& t) {
    std::lock_guard guard(lock);
    timings.push_back(t);
  });
  SessionConfig config;
  config.host = kTvAddress;
  config.port = port;
  config.maxWidth = maxWidth;
  config.maxHeight = maxHeight;
  int32_t width = 0, height = 0;
  if (!session.Start(config, width, height, error)) {
    std::fprintf(stderr, "session: %s\n", error.c_str());
    return false;
  }
  row.width = width;
  row.height = height;
  std::this_thread::sleep_for(1s);  // warm-up: first keyframe, encoder threads settle
  // The stats and the timing count are taken after the warm-up, so the first keyframe stays out of
  // every figure.
  const SessionStats before = session.GetStats();
  size_t first = 0;
  {
    std::lock_guard guard(lock);
    first = timings.size();
  }
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const SessionStats after = session.GetStats();
  // The per-frame lists take every frame observed from `first` until Stop, including this pause.
  // The encoded fps and Mbit/s use only the counter difference between the two snapshots.
  std::this_thread::sleep_for(300ms);  // the last frames reach the TV
  session.Stop();
  // Waiting for orvan-tv to exit means the frame log is read only after the process has ended.
  tv.Signal(SIGTERM);
  tv.Wait(10s);

  // For example, 600 frames encoded in 10.0 s give 60 fps, and 15,000,000 bytes give 15e6 * 8 / 10
  // / 1e6 = 12 Mbit/s.
  row.fps = static_cast<double>(after.encoded - before.encoded) / elapsed;
  row.mbit = static_cast<double>(after.bytes - before.bytes) * 8 / elapsed / 1e6;
  row.captured = after.captured - before.captured;
  const std::map<int64_t, double> decoded = DecodedTimes(frameLog);
  std::lock_guard guard(lock);
  for (size_t i = first; i < timings.size(); ++i) {
    const FrameTiming& t = timings[i];
    row.encodeMs.push_back(static_cast<double>(t.encodeEndNs - t.encodeStartNs) / 1e6);
    row.captureToSentMs.push_back(static_cast<double>(t.sentNs - t.captureNs) / 1e6);
    row.convertMs.push_back(static_cast<double>(t.convertedNs - t.captureNs) / 1e6);
    row.sendMs.push_back(static_cast<double>(t.sentNs - t.encodeEndNs) / 1e6);
    // A frame missing from the TV's log adds no end-to-end sample, so that list can be shorter
    // than the others.
    auto found = decoded.find(t.frameId);
    // The TV logs 32-bit milliseconds of the same monotonic clock.
    if (found != decoded.end()) {
      // Both times are cut to 32-bit milliseconds, and the unsigned difference is read as signed,
      // so wrap-around still gives the right gap. For example, decoded 5 and captured 4294967290
      // give 11 ms.
      const auto captureMs = static_cast<uint32_t>(t.captureNs / 1'000'000);
      row.endToEndMs.push_back(static_cast<double>(
          static_cast<int32_t>(static_cast<uint32_t>(found->second) - captureMs)));
    }
  }
  return true;
}

// Access units of `bytes` sent back to back for `seconds` to a draining TV socket.
void SenderThroughput(size_t bytes, double seconds) {
  // The large receive buffer keeps bursts from overflowing the socket. The 50 ms timeout lets the
  // drain thread wake and see `draining` turn false.
  UdpSocket tv;
  tv.Create();
  tv.SetReuseAddress();
  tv.SetReceiveBufferSize(8 << 20);
  tv.SetReceiveTimeoutMs(50);
  tv.Bind(kTvAddress, 0);
  std::atomic<bool> draining{true};
  std::atomic<int64_t> received{0};
  std::thread drain([&] {
    std::vector<uint8_t> buffer(2048);
    while (draining) {
      // Only the number of datagrams is counted; their contents are ignored.
      if (tv.Receive(buffer.data(), buffer.size()) > 0) ++received;
    }
  });
  UdpVideoSender sender;
  std::string error;
  sender.Open(kTvAddress, tv.LocalPort(), error);
  const std::vector<uint8_t> unit(bytes, 0x5A);
  std::vector<double> frameMs;
  const auto begin = std::chrono::steady_clock::now();
  int64_t frames = 0;
  // Units are sent back to back with no pacing, and each SendFrame call is timed on its own.
  while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds)) {
    const auto start = std::chrono::steady_clock::now();
    sender.SendFrame(unit, false);
    frameMs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    ++frames;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Gives datagrams still in flight time to arrive before the drain thread stops.
  std::this_thread::sleep_for(200ms);
  draining = false;
  drain.join();
  // The expected datagram count is frames times the chunks per unit. Lost datagrams make the
  // Received column fall below 100 %.
  const int64_t sent = frames * static_cast<int64_t>(ChunkCount(bytes));
  std::printf("| %zu | %.0f | %.2f / %.2f | %.0f | %.1f %% |\n", bytes,
              static_cast<double>(frames) * static_cast<double>(bytes) * 8 / elapsed / 1e6,
              Percentile(frameMs, 0.5), Percentile(frameMs, 0.95),
              static_cast<double>(sent) / elapsed,
              100.0 * static_cast<double>(received) / static_cast<double>(sent));
}

// Sets up the screen, the encoder choice and a moving picture, then measures two output sizes. The
// sender is then measured alone with two unit sizes. The function returns 1 at the first failure.
int Run(double seconds) {
  std::string error;
  auto server = test::XServer::StartXvfb(kScreenWidth, kScreenHeight, error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  test::ScopedEnv display("DISPLAY", server->display());
  // The overwrite runs only when the variable is unset, so an encoder chosen by the user is kept.
  if (!std::getenv("ORVAN_ENCODER")) setenv("ORVAN_ENCODER", "x264", 1);
  test::ScreenPainter painter;
  if (!painter.Open(server->display(), kScreenWidth, kScreenHeight, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  painter.StartMoving(90);
  std::printf("Moving picture: full-screen scroll repainted %s at 90 Hz; %.0f s per size.\n\n",
              "by the X server", seconds);
  std::printf(
      "| Output | Encoded fps | Encode ms (median / p95) | Capture → last datagram ms "
      "(median / p95, + over encode) | Read + convert ms (median) | Send ms (median) | End-to-end "
      "ms at "
      "orvan-tv (median / p95) | Mbit/s | Frames |\n|---|---|---|---|---|---|---|---|---|\n");
  // Each size gets its own orvan-tv process and its own session.
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1280, 720}}) {
    Row row;
    if (!RunSize(ORVAN_TV_EXE, w, h, seconds, row)) return 1;
    PrintRow(row);
  }
  painter.StopMoving();
  std::printf(
      "\nSender alone (loopback, a TV socket draining):\n\n| Access unit bytes | Mbit/s | "
      "SendFrame ms (median / p95) | Datagrams/s | Received |\n|---|---|---|---|---|\n");
  for (size_t bytes : {42'000, 250'000}) SenderThroughput(bytes, 3);
  return 0;
}

}  // namespace
}  // namespace orvan::bench

int main(int argc, char** argv) {
  // std::atof gives 0.0 for a non-numeric argument.
  return orvan::bench::Run(argc > 1 ? std::atof(argv[1]) : 10.0);
}
