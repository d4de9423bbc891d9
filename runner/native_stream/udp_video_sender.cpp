/*
 * Cuts each access unit into chunk datagrams and sends them on a connected UDP socket, pausing
 * between bursts. It keeps the datagrams of the latest kHistoryFrames frames so that resend
 * requests get byte-identical copies. A receive thread parses control datagrams from the TV and
 * turns them into resends or keyframe callbacks. lock_ serialises sending, history and stats, and
 * running_ tells the receive thread when to stop. Open has to succeed before SendFrame sends
 * anything.
 */
#include "udp_video_sender.h"

#include <algorithm>
#include <cstdio>

#include "monotonic_clock.h"

namespace orvan {
namespace {

constexpr int kSendBufferBytes = 4 * 1024 * 1024;
// The time-out makes ReceiveLoop check running_ again at least every 100 ms, even when no control
// datagram arrives.
constexpr int kReceiveTimeoutMs = 100;
// A control datagram longer than this is reported with its full length and then skipped by
// ReceiveLoop.
constexpr size_t kReceiveBufferBytes = 2048;
constexpr int64_t kBurstPauseNs = 700'000;

// A sleep would overshoot by far more than the pause on most systems, so the pause spins.
void BusyWait(int64_t nanoseconds) {
  const int64_t until = MonotonicNs() + nanoseconds;
  while (MonotonicNs() < until) {
  }
}

}  // namespace

// The receive thread has to be joined before the std::thread member is destroyed, and Close does
// that join.
UdpVideoSender::~UdpVideoSender() {
  Close();
}

bool UdpVideoSender::Open(const std::string& host, int32_t port, std::string& error) {
  // Reopening starts from a closed socket and an empty history. nextFrameId_ and stats_ are not
  // reset, so frame ids keep counting across sessions.
  Close();
  if (!socket_.Create()) {
    error = "socket() failed";
    return false;
  }
  socket_.SetSendBufferSize(kSendBufferBytes);
  socket_.SetReceiveTimeoutMs(kReceiveTimeoutMs);
  socket_.SetReuseAddress();
  // A busy port is not an error: connecting then picks a local port of the system's choice.
  (void)socket_.Bind("", static_cast<uint16_t>(port));
  if (port < 0 || port > 0xFFFF || !socket_.Connect(host, static_cast<uint16_t>(port))) {
    error = "bad TV address " + host;
    // After a failed Open the sender is closed, so SendFrame returns -1.
    Close();
    return false;
  }
  // running_ is set before the thread starts, so the loop does not exit at once.
  running_ = true;
  receiveThread_ = std::thread(&UdpVideoSender::ReceiveLoop, this);
  return true;
}

void UdpVideoSender::Close() {
  // running_ is cleared first, so the woken receive thread leaves its loop rather than calling
  // Receive again.
  running_ = false;
  // The receive thread is joined before the handle is released, so it never reads a closed
  // (and possibly reused) handle; shutting down the receive side wakes it at once.
  socket_.ShutdownReceive();
  if (receiveThread_.joinable()) receiveThread_.join();
  // Taking lock_ makes Close wait for any SendFrame or Resend still sending before the handle goes
  // away.
  std::lock_guard guard(lock_);
  socket_.Close();
  history_.clear();
}

void UdpVideoSender::SetKeyframeCallback(std::function<void()> callback) {
  std::lock_guard guard(callbackLock_);
  keyframeCallback_ = std::move(callback);
}

// lock_ is held for the whole frame, pauses included. A resend from the receive thread therefore
// waits until every chunk of the frame is out.
int64_t UdpVideoSender::SendFrame(const std::vector<uint8_t>& accessUnit, bool keyframe) {
  std::lock_guard guard(lock_);
  const size_t size = accessUnit.size();
  if (!socket_.IsOpen() || size == 0) return -1;
  if (size > kMaxAccessUnitBytes) {
    std::fprintf(stderr, "[mirelo] video frame of %zu bytes is too large to send, dropped\n", size);
    return -1;
  }
  SentFrame sent;
  // The id is taken only after the checks, so rejected access units use up no id.
  sent.frameId = nextFrameId_++;
  VideoChunkHeader header;
  header.frameId = sent.frameId;
  header.chunkCount = static_cast<uint16_t>(ChunkCount(size));
  header.keyframe = keyframe;
  // One timestamp is shared by every chunk of the frame.
  header.timestampMs = MonotonicMs32();
  sent.datagrams.reserve(header.chunkCount);
  for (size_t i = 0; i < header.chunkCount; ++i) {
    const size_t offset = i * kMaxChunkPayload;
    header.chunkIndex = static_cast<uint16_t>(i);
    // Example: 1201 bytes give two chunks, with payload lengths 1200 and 1.
    header.payloadLength = static_cast<uint16_t>(std::min(kMaxChunkPayload, size - offset));
    sent.datagrams.push_back(BuildVideoDatagram(header, accessUnit.data() + offset));
    socket_.Send(sent.datagrams.back().data(), sent.datagrams.back().size());
    if (PauseFollowsChunk(i, header.chunkCount)) BusyWait(kBurstPauseNs);
  }
  stats_.bytes += static_cast<int64_t>(size);
  history_.push_back(std::move(sent));
  while (history_.size() > kHistoryFrames) history_.pop_front();
  return history_.back().frameId;
}

void UdpVideoSender::Resend(const ResendRequest& request) {
  std::lock_guard guard(lock_);
  ResendLocked(request);
}

void UdpVideoSender::ResendLocked(const ResendRequest& request) {
  // The caller must hold lock_.
  if (!socket_.IsOpen()) return;
  auto frame = std::find_if(history_.begin(), history_.end(),
                            [&](const SentFrame& f) { return f.frameId == request.frameId; });
  if (frame == history_.end()) return;
  auto resend = [&](const std::vector<uint8_t>& datagram) {
    socket_.Send(datagram.data(), datagram.size());
    ++stats_.resentChunks;
  };
  if (request.allChunks) {
    for (const auto& datagram : frame->datagrams) resend(datagram);
    return;
  }
  for (uint16_t index : request.chunks) {
    // A repeated index is sent each time it is listed.
    if (index < frame->datagrams.size()) resend(frame->datagrams[index]);
  }
}

SenderStats UdpVideoSender::GetStats() {
  std::lock_guard guard(lock_);
  return stats_;
}

void UdpVideoSender::ReceiveLoop() {
  std::vector<uint8_t> buffer(kReceiveBufferBytes);
  while (running_) {
    long got = socket_.Receive(buffer.data(), buffer.size());
    // Time-outs, errors, runts and datagrams cut to the buffer are all skipped.
    if (got < 4 || static_cast<size_t>(got) > buffer.size()) continue;
    HandleControl(buffer.data(), static_cast<size_t>(got));
  }
}

void UdpVideoSender::HandleControl(const uint8_t* data, size_t size) {
  ResendRequest request;
  switch (ParseControlMessage(data, size, request)) {
    case ControlMessage::kKeyframeRequest: {
      {
        std::lock_guard guard(lock_);
        ++stats_.keyframeRequests;
      }
      std::lock_guard guard(callbackLock_);
      if (keyframeCallback_) keyframeCallback_();
      break;
    }
    case ControlMessage::kResendRequest:
      // This call takes lock_ and so waits behind any SendFrame in progress.
      Resend(request);
      break;
    case ControlMessage::kIgnored:
      break;
  }
}

}  // namespace orvan
