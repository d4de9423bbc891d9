/*
 * Start checks the config, sizes the output and brings up capture, encoder and sender, then starts
 * the session thread before capture. Captured pictures are paced to the frame rate before they are
 * encoded. The session thread wakes at least every 50 ms to serve keyframe requests or to repeat a
 * still picture. Both paths encode under encodeLock_, and whichever encodes first consumes the
 * atomic forceKeyframe_.
 */
#include "stream_session.h"

#include <algorithm>
#include <chrono>

namespace orvan {
namespace {

constexpr auto kWakeInterval = std::chrono::milliseconds(50);
// How long a pending keyframe waits for a captured frame to carry it.
constexpr auto kKeyframeDelay = std::chrono::milliseconds(50);
constexpr int64_t kStillScreenNs = 150'000'000;
// Repeats allowed per captured picture.
constexpr int32_t kMaxRepeats = 2;

}  // namespace

void ComputeOutputSize(int32_t monitorWidth, int32_t monitorHeight, int32_t maxWidth,
                       int32_t maxHeight, int32_t& width, int32_t& height) {
  if (monitorWidth <= 0 || monitorHeight <= 0) {
    width = height = 0;
    return;
  }
  // Capping the scale at 1 never enlarges, and & ~1 rounds each side down to even. Example:
  // 1920x1200 under 1920x1080 gives scale 0.9 and 1728x1080.
  const double scale = std::min({1.0, static_cast<double>(maxWidth) / monitorWidth,
                                 static_cast<double>(maxHeight) / monitorHeight});
  width = static_cast<int32_t>(monitorWidth * scale) & ~1;
  height = static_cast<int32_t>(monitorHeight * scale) & ~1;
}

StreamSession::StreamSession() : StreamSession(PlatformStreamParts()) {}

StreamSession::StreamSession(StreamParts parts) : parts_(std::move(parts)) {
  if (parts_.createCapture) capture_ = parts_.createCapture();
}

StreamSession::~StreamSession() {
  Stop();
}

void StreamSession::SetFrameObserver(std::function<void(const FrameTiming&)> observer) {
  std::lock_guard guard(encodeLock_);
  frameObserver_ = std::move(observer);
}

bool StreamSession::Start(const SessionConfig& config, int32_t& width, int32_t& height,
                          std::string& error) {
  config_ = config;
  const std::vector<MonitorEntry> monitors = parts_.enumerateMonitors();
  if (config_.monitor < 0 || static_cast<size_t>(config_.monitor) >= monitors.size()) {
    error = "no such monitor";
    return false;
  }
  // The pacing period divides by the rate.
  if (config_.fps < 1) {
    error = "fps must be at least 1";
    return false;
  }
  const MonitorEntry& monitor = monitors[static_cast<size_t>(config_.monitor)];
  ComputeOutputSize(monitor.width, monitor.height, config_.maxWidth, config_.maxHeight, width,
                    height);
  if (!capture_) {
    error = "screen capture is not available on this platform";
    return false;
  }
  if (!capture_->Init(monitor, width, height, error)) return false;
  const EncoderConfig encoderConfig{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                    config_.fps, config_.bitrateKbps,
                                    static_cast<uint32_t>(config_.preset)};
  {
    std::lock_guard guard(encodeLock_);
    // An existing encoder is kept; otherwise one is chosen for the capture's device.
    if (!encoder_ && !parts_.chooseEncoder(capture_->Device(), encoderConfig, encoder_, error)) {
      return false;
    }
  }
  if (!sender_.Open(config_.host, config_.port, error)) return false;
  sender_.SetKeyframeCallback([this] { OnKeyframeRequest(); });
  {
    std::lock_guard guard(stateLock_);
    // Set before the thread starts, or RepeatLoop would see false and exit at once.
    running_ = true;
  }
  sessionThread_ = std::thread(&StreamSession::RepeatLoop, this);
  capture_->LimitFrameRate(config_.fps);
  if (!capture_->Start([this](const Nv12Frame& frame) { OnCapturedFrame(frame); }, error)) {
    Stop();
    return false;
  }
  return true;
}

void StreamSession::Stop() {
  {
    std::lock_guard guard(stateLock_);
    running_ = false;
  }
  // Wakes RepeatLoop from either wait so the join below is prompt.
  wake_.notify_all();
  if (sessionThread_.joinable()) sessionThread_.join();
  if (capture_) capture_->Stop();
  sender_.Close();
}

SessionStats StreamSession::GetStats() {
  const SenderStats sent = sender_.GetStats();
  SessionStats stats;
  stats.bytes = sent.bytes;
  stats.resentChunks = sent.resentChunks;
  stats.keyframeRequests = sent.keyframeRequests;
  std::lock_guard guard(encodeLock_);
  stats.captured = captured_;
  stats.encoded = encoded_;
  stats.avgEncodeMs = encoded_ > 0 ? totalEncodeMs_ / static_cast<double>(encoded_) : 0.0;
  stats.encoder = encoder_ ? encoder_->Name() : std::string();
  return stats;
}

void StreamSession::OnKeyframeRequest() {
  // Runs on the sender's thread; the encode itself is left to the session thread or to the next
  // captured frame.
  forceKeyframe_ = true;
  wake_.notify_all();
}

void StreamSession::OnCapturedFrame(const Nv12Frame& frame) {
  std::lock_guard guard(encodeLock_);
  ++captured_;
  repeatCount_ = 0;
  const int64_t now = parts_.clockNs();
  const int64_t periodUs = 1'000'000 / config_.fps;
  // A frame is taken when it is at most a quarter period early; the schedule then advances by
  // one period but never trails the present by more than half a period.
  if (now + (periodUs / 4) * 1000 < nextDue_) return;
  // Example at 60 fps (period 16666 us): a first frame at 1000 ms passes nextDue_ 0 and sets it to
  // max(16.7, 991.7) = 991.7 ms; one 17 ms later sets max(1008.3, 1008.7) = 1008.7 ms.
  nextDue_ = std::max(nextDue_ + periodUs * 1000, now - (periodUs / 2) * 1000);
  // The initial true makes the first encoded frame a keyframe.
  EncodeAndSend(frame, forceKeyframe_.exchange(false));
}

void StreamSession::EncodeAndSend(const Nv12Frame& frame, bool forceKeyframe) {
  // Callers hold encodeLock_. A failed Encode leaves the counters alone and drops only this frame.
  const int64_t start = parts_.clockNs();
  bool keyframe = false;
  if (!encoder_->Encode(frame, forceKeyframe, bitstream_, keyframe)) return;
  const int64_t end = parts_.clockNs();
  ++encoded_;
  lastEncodeEnd_ = end;
  totalEncodeMs_ += static_cast<double>(end - start) / 1e6;
  // An encoder may emit later; drained units are sent with this frame's timings.
  if (!bitstream_.empty()) Send(frame, keyframe, start, end);
  while (encoder_->DrainOutput(bitstream_, keyframe)) Send(frame, keyframe, start, end);
}

void StreamSession::Send(const Nv12Frame& frame, bool keyframe, int64_t encodeStart,
                         int64_t encodeEnd) {
  // A negative id means nothing was sent.
  const int64_t frameId = sender_.SendFrame(bitstream_, keyframe);
  if (frameObserver_ && frameId >= 0) {
    frameObserver_({frameId, frame.captureNs, frame.convertedNs, encodeStart, encodeEnd,
                    parts_.clockNs(), bitstream_.size(), keyframe});
  }
}

void StreamSession::RepeatLoop() {
  std::unique_lock state(stateLock_);
  while (running_) {
    wake_.wait_for(state, kWakeInterval);
    if (!running_) break;
    if (forceKeyframe_) {
      // Give a capture in flight the chance to carry the keyframe, then encode the last picture.
      wake_.wait_for(state, kKeyframeDelay, [this] { return !running_; });
      if (!running_) break;
      // Dropped for the encode so Stop can set running_ meanwhile.
      state.unlock();
      ServePendingKeyframe();
      state.lock();
      continue;
    }
    RepeatStillFrame();
  }
}

void StreamSession::ServePendingKeyframe() {
  std::lock_guard guard(encodeLock_);
  std::shared_ptr<const Nv12Frame> latest = capture_->LatestFrame();
  // With no picture yet, && skips exchange and the flag stays set for the next pass; a frame
  // captured during the delay may already have cleared it.
  if (latest && forceKeyframe_.exchange(false)) EncodeAndSend(*latest, true);
}

void StreamSession::RepeatStillFrame() {
  std::lock_guard guard(encodeLock_);
  std::shared_ptr<const Nv12Frame> latest = capture_->LatestFrame();
  if (!latest || repeatCount_ >= kMaxRepeats) return;
  // lastEncodeEnd_ moves with each repeat, so repeats come more than 150 ms apart, at most twice
  // per picture.
  if (parts_.clockNs() - lastEncodeEnd_ <= kStillScreenNs) return;
  ++repeatCount_;
  EncodeAndSend(*latest, false);
}

}  // namespace orvan
