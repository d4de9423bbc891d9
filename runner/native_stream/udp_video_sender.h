// Carries one session's encoded H.264 frames to the TV over UDP and serves the TV's keyframe
// and resend requests that come back on the same socket. Frames are opaque byte strings here.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "udp_socket.h"
#include "video_datagram.h"

namespace orvan {

struct SenderStats {
  int64_t bytes = 0;             // access-unit bytes sent by SendFrame (headers excluded)
  int64_t resentChunks = 0;      // datagrams sent again by Resend
  int64_t keyframeRequests = 0;  // "QZK1" messages received
};

class UdpVideoSender {
 public:
  static constexpr size_t kHistoryFrames = 64;

  UdpVideoSender() = default;
  ~UdpVideoSender();
  UdpVideoSender(const UdpVideoSender&) = delete;
  UdpVideoSender& operator=(const UdpVideoSender&) = delete;

  // Binds the local `port`, connects to host:port and starts the receive thread.
  bool Open(const std::string& host, int32_t port, std::string& error);
  void Close();
  void SetKeyframeCallback(std::function<void()> callback);
  // Sends one access unit; returns its frame id, or -1 when nothing was sent (closed socket,
  // empty or oversized access unit).
  int64_t SendFrame(const std::vector<uint8_t>& accessUnit, bool keyframe);
  // Sends stored datagrams of a frame again: every one with `request.allChunks`, else the listed
  // indices in order (out-of-range ones skipped). Unknown frame ids are ignored.
  void Resend(const ResendRequest& request);
  SenderStats GetStats();

 private:
  struct SentFrame {
    uint32_t frameId = 0;
    std::vector<std::vector<uint8_t>> datagrams;
  };

  void ReceiveLoop();
  void HandleControl(const uint8_t* data, size_t size);
  void ResendLocked(const ResendRequest& request);

  UdpSocket socket_;  // sends guarded by lock_; the receive thread reads without it
  std::thread receiveThread_;
  std::atomic<bool> running_{false};

  std::mutex callbackLock_;  // guards keyframeCallback_
  std::function<void()> keyframeCallback_;

  std::mutex lock_;  // guards history_, nextFrameId_, stats_ and sending on socket_
  std::deque<SentFrame> history_;
  uint32_t nextFrameId_ = 0;
  SenderStats stats_;
};

}  // namespace orvan
