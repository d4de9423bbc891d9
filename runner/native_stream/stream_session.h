// One native video stream: a monitor captured and converted by a ScreenCapture, encoded by a
// VideoEncoder and sent to one TV by a UdpVideoSender. The session paces captured frames to the
// configured rate, serves keyframe requests and re-encodes the last picture when the screen
// stays still. A session runs once: every stream start makes a new one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitors.h"
#include "screen_capture.h"
#include "session_config.h"
#include "udp_video_sender.h"
#include "video_encoder.h"

namespace orvan {

struct SessionStats {
  int64_t captured = 0;
  int64_t encoded = 0;
  int64_t bytes = 0;
  int64_t resentChunks = 0;
  int64_t keyframeRequests = 0;
  double avgEncodeMs = 0;
  std::string encoder;
};

// Timing of one sent access unit, for benchmarks (monotonic clock, nanoseconds).
struct FrameTiming {
  int64_t frameId = 0;
  int64_t captureNs = 0;
  int64_t convertedNs = 0;
  int64_t encodeStartNs = 0;
  int64_t encodeEndNs = 0;
  int64_t sentNs = 0;  // after the frame's last datagram
  size_t bytes = 0;
  bool keyframe = false;
};

// The parts a session is built from. PlatformStreamParts() gives the real ones; tests replace
// them with synthetic ones.
struct StreamParts {
  std::function<std::vector<MonitorEntry>()> enumerateMonitors;
  std::function<std::unique_ptr<ScreenCapture>()> createCapture;
  std::function<bool(ID3D11Device*, const EncoderConfig&, std::unique_ptr<VideoEncoder>&,
                     std::string&)>
      chooseEncoder;
  std::function<int64_t()> clockNs;  // monotonic clock used for pacing and repeats
};
StreamParts PlatformStreamParts();

// The encoded size for a monitor: never enlarged, aspect kept up to rounding, both even.
void ComputeOutputSize(int32_t monitorWidth, int32_t monitorHeight, int32_t maxWidth,
                       int32_t maxHeight, int32_t& width, int32_t& height);

class StreamSession {
 public:
  StreamSession();
  explicit StreamSession(StreamParts parts);
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  bool Start(const SessionConfig& config, int32_t& width, int32_t& height, std::string& error);
  // Returns when the session thread has ended and no capture callback can run any more.
  void Stop();
  SessionStats GetStats();
  // Called after every sent access unit, under the encode lock; set before Start.
  void SetFrameObserver(std::function<void(const FrameTiming&)> observer);

 private:
  void OnCapturedFrame(const Nv12Frame& frame);
  void OnKeyframeRequest();
  void EncodeAndSend(const Nv12Frame& frame, bool forceKeyframe);
  void Send(const Nv12Frame& frame, bool keyframe, int64_t encodeStart, int64_t encodeEnd);
  void RepeatLoop();
  void ServePendingKeyframe();
  void RepeatStillFrame();

  StreamParts parts_;
  SessionConfig config_;
  std::unique_ptr<ScreenCapture> capture_;
  std::unique_ptr<VideoEncoder> encoder_;
  UdpVideoSender sender_;

  // Guards the encoder, bitstream_ and every field down to totalEncodeMs_.
  std::mutex encodeLock_;
  std::vector<uint8_t> bitstream_;
  int64_t lastEncodeEnd_ = 0;
  int64_t nextDue_ = 0;
  int32_t repeatCount_ = 0;
  int64_t captured_ = 0;
  int64_t encoded_ = 0;
  double totalEncodeMs_ = 0;
  std::function<void(const FrameTiming&)> frameObserver_;

  std::atomic<bool> forceKeyframe_{true};  // set by the sender's receive thread without a lock
  std::thread sessionThread_;
  std::mutex stateLock_;  // guards running_
  std::condition_variable wake_;
  bool running_ = false;
};

}  // namespace orvan
