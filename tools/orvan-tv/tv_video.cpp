/*
 * Runs the video path on two threads between Start and Stop. The receive thread reads datagrams
 * with a short timeout, feeds them and clock ticks to the assembler, sends its control messages
 * back to the sender and queues finished frames. The decode thread takes frames off the queue,
 * decodes them and writes the raw stream, frame log and snapshots. The threads share only the
 * queue under queueLock_, the statistics under statsLock_ and a few atomics, and Stop ends both
 * before the socket and decoder are touched again.
 */
#include "tv_video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

extern "C" {
#include <libavutil/frame.h>
}

#include "monotonic_clock.h"

namespace orvan::tv {
namespace {

constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
// Bounds each wait for a datagram, so the assembler's timers still run during silence and Stop's
// join waits at most about this long.
constexpr int kReceiveTimeoutMs = 5;

}  // namespace

// Taken by value so sorting leaves the caller's samples alone. Nearest rank with 10 values: p=95
// gives rank ceil(9.5)=10, the largest; p=50 gives rank 5; p=0 is clamped up to rank 1.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, double(values.size()))) - 1;
  return values[index];
}

bool TvVideo::Start(const VideoOptions& options, std::string& error) {
  options_ = options;
  assembler_ = FrameAssembler(options.timing);
  if (!decoder_.Open(error)) return false;
  if (!socket_.Create()) {
    error = "cannot create the video socket";
    return false;
  }
  socket_.SetReuseAddress();
  socket_.SetReceiveBufferSize(kReceiveBufferBytes);
  socket_.SetReceiveTimeoutMs(kReceiveTimeoutMs);
  if (!socket_.Bind(options.bindAddress, options.port)) {
    error = "cannot bind the video port " + std::to_string(options.port) +
            (options.bindAddress.empty() ? "" : " on " + options.bindAddress);
    return false;
  }
  if (!options.rawPath.empty()) raw_.open(options.rawPath, std::ios::binary);
  if (!options.frameLogPath.empty()) {
    frameLog_.open(options.frameLogPath);
    frameLog_ << "frame,keyframe,recovered,bytes,host_ms,decoded_ms,latency_ms\n";
  }
  // Checked after both opens, so one message covers either file.
  if ((!options.rawPath.empty() && !raw_) || (!options.frameLogPath.empty() && !frameLog_)) {
    error = "cannot open an output file";
    return false;
  }
  // running_ is set before the threads start because both loops exit as soon as they see it false.
  running_ = true;
  receiveThread_ = std::thread(&TvVideo::ReceiveLoop, this);
  decodeThread_ = std::thread(&TvVideo::DecodeLoop, this);
  return true;
}

void TvVideo::Stop() {
  // The exchange makes the shutdown run once, including the call from the destructor, and makes it
  // a no-op when Start never succeeded.
  if (!running_.exchange(false)) return;
  // Wakes the decode thread, which still drains the queue before it returns.
  queueWake_.notify_all();
  receiveThread_.join();
  decodeThread_.join();
  socket_.Close();
  // The final snapshot waits until the decode thread has ended, since the decoder belongs to that
  // thread.
  if (!options_.snapshotPath.empty()) {
    std::string error;
    if (!WritePng(decoder_.picture(), options_.snapshotPath, error)) {
      std::fprintf(stderr, "orvan-tv: %s\n", error.c_str());
    }
  }
}

VideoStats TvVideo::Stats() {
  std::lock_guard guard(statsLock_);
  return stats_;
}

void TvVideo::ReceiveLoop() {
  // A fixed seed gives the same drop pattern on each run.
  std::mt19937 random(options_.seed);
  std::bernoulli_distribution drop(std::clamp(options_.dropRate, 0.0, 1.0));
  std::vector<uint8_t> buffer(2048);
  while (running_) {
    // The reset happens here because the receive thread alone owns the assembler.
    if (newStream_.exchange(false)) assembler_.Reset();
    std::string from;
    uint16_t fromPort = 0;
    const long got = socket_.Receive(buffer.data(), buffer.size(), &from, &fromPort);
    FrameAssembler::Output out;
    const int64_t now = MonotonicNs();
    if (got > 0 && static_cast<size_t>(got) <= buffer.size()) {
      if (drop(random)) {
        std::lock_guard guard(statsLock_);
        ++stats_.dropped;
      } else {
        // Requests go back to where the video comes from: the host's video socket.
        hostAddress_ = from;
        hostPort_ = fromPort;
        assembler_.OnDatagram(buffer.data(), static_cast<size_t>(got), now, out);
      }
    }
    // Ticks also after a timeout or a dropped datagram, so timed resends and keyframe requests
    // still fire.
    assembler_.OnTick(now, out);
    Pass(out);
  }
}

void TvVideo::Pass(FrameAssembler::Output& out) {
  for (const auto& message : out.control) {
    // Control messages are discarded until a datagram has revealed the sender.
    if (!hostAddress_.empty())
      socket_.SendTo(message.data(), message.size(), hostAddress_, hostPort_);
  }
  {
    std::lock_guard guard(statsLock_);
    stats_.assembler = assembler_.stats();
  }
  if (out.frames.empty()) return;
  {
    std::lock_guard guard(queueLock_);
    for (auto& frame : out.frames) queue_.push_back(std::move(frame));
  }
  queueWake_.notify_one();
}

void TvVideo::DecodeLoop() {
  for (;;) {
    AssembledFrame frame;
    {
      std::unique_lock lock(queueLock_);
      queueWake_.wait(lock, [this] { return !queue_.empty() || !running_; });
      // Reached only when running_ is false and nothing is queued, so frames queued before Stop
      // are still decoded.
      if (queue_.empty()) return;
      frame = std::move(queue_.front());
      queue_.pop_front();
    }
    Output(frame);
  }
}

void TvVideo::Output(const AssembledFrame& frame) {
  // Every frame is written before decoding, including frames that then fail.
  if (raw_) raw_.write(reinterpret_cast<const char*>(frame.data.data()), frame.data.size());
  const bool good = decoder_.Decode(frame.data);
  const uint32_t decodedMs = MonotonicMs32();
  // Both clocks are the monotonic clock of this machine when the host runs here too.
  const double latency = static_cast<double>(static_cast<int32_t>(decodedMs - frame.timestampMs));
  const AVFrame* picture = decoder_.picture();
  {
    std::lock_guard guard(statsLock_);
    stats_.decodeErrors = decoder_.errors();
    if (good) {
      ++stats_.decoded;
      stats_.latencyMs.push_back(latency);
      stats_.width = picture->width;
      stats_.height = picture->height;
    }
  }
  // The atomic copy lets the main thread's limit check read the count without the stats lock.
  if (good) ++decoded_;
  if (frameLog_) {
    frameLog_ << frame.frameId << ',' << frame.keyframe << ',' << frame.recovered << ','
              << frame.data.size() << ',' << frame.timestampMs << ',' << decodedMs << ','
              << (good ? latency : -1) << '\n';
  }
  if (good) WriteTimedSnapshot();
}

void TvVideo::WriteTimedSnapshot() {
  // The first decoded frame is saved at once since nextSnapshotNs_ starts at 0; after that one
  // every snapshotEvery seconds, so 0.5 waits 500000000 ns.
  if (options_.snapshotDir.empty() || options_.snapshotEvery <= 0) return;
  const int64_t now = MonotonicNs();
  if (now < nextSnapshotNs_) return;
  nextSnapshotNs_ = now + static_cast<int64_t>(options_.snapshotEvery * 1e9);
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%05d.png", snapshotNumber_++);
  std::string error;
  if (!WritePng(decoder_.picture(), options_.snapshotDir + name, error)) {
    std::fprintf(stderr, "orvan-tv: %s\n", error.c_str());
  }
}

}  // namespace orvan::tv
