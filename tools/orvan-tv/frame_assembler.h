// Reassembly of the host's QZV1 datagrams into access units, in frame order, with loss
// recovery: missing chunks are asked for again with QZN1 resend requests; a frame that cannot
// be recovered in time is given up, and then a QZK1 keyframe request restarts decoding at the
// next keyframe (the frames in between depend on the lost one and are skipped).
//
// Pure logic: datagrams and the clock come in, finished frames and control messages go out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvan::tv {

struct AssembledFrame {
  uint32_t frameId = 0;
  bool keyframe = false;
  uint32_t timestampMs = 0;  // the host's send time (its monotonic clock)
  std::vector<uint8_t> data;
  bool recovered = false;  // completed only thanks to a resend request
};

struct AssemblerStats {
  int64_t datagrams = 0;
  int64_t payloadBytes = 0;
  int64_t malformed = 0;
  int64_t duplicates = 0;  // chunks already held, or of frames already passed on
  int64_t framesDelivered = 0;
  int64_t framesRecovered = 0;
  int64_t framesLost = 0;     // given up after resend requests failed
  int64_t framesSkipped = 0;  // complete, but useless while waiting for a keyframe
  int64_t resendRequests = 0;
  int64_t chunksRequested = 0;
  int64_t keyframeRequests = 0;
};

struct AssemblerTiming {
  // A frame with missing chunks is asked for once a later frame shows its sending is over,
  // or after this long without a datagram of its own (loss at a frame's end on a still screen).
  int64_t quietNs = 20'000'000;
  // Between two requests for the same frame.
  int64_t retryNs = 40'000'000;
  // A frame at the head of the queue is given up this long after it was first asked for.
  int64_t giveUpNs = 250'000'000;
  // Keyframe requests repeat at this interval until a keyframe arrives.
  int64_t keyframeRetryNs = 300'000'000;
};

class FrameAssembler {
 public:
  struct Output {
    std::vector<AssembledFrame> frames;         // in frame order, ready to decode
    std::vector<std::vector<uint8_t>> control;  // to send to the host
  };

  explicit FrameAssembler(AssemblerTiming timing = {}) : timing_(timing) {}

  void OnDatagram(const uint8_t* data, size_t size, int64_t nowNs, Output& out);
  // Timers: resend requests for quiet frames, giving up, repeated keyframe requests.
  void OnTick(int64_t nowNs, Output& out);
  // A new stream: forget everything (frame ids start again).
  void Reset();

  const AssemblerStats& stats() const { return stats_; }

 private:
  struct Partial {
    bool known = false;  // false: no datagram of this frame has arrived yet
    bool keyframe = false;
    uint32_t timestampMs = 0;
    uint16_t received = 0;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<bool> have;
    int64_t lastDatagramNs = 0;
    int64_t firstRequestNs = -1;
    int64_t lastRequestNs = -1;
    bool complete() const { return known && received == chunks.size(); }
  };

  static bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
  Partial& FrameAt(uint32_t id, int64_t nowNs);
  void Deliver(int64_t nowNs, Output& out);
  void RequestMissing(int64_t nowNs, Output& out);
  void Request(uint32_t id, Partial& frame, int64_t nowNs, Output& out);
  void GiveUpHead(int64_t nowNs, Output& out);
  void RequestKeyframe(int64_t nowNs, Output& out);

  AssemblerTiming timing_;
  AssemblerStats stats_;
  bool started_ = false;
  uint32_t nextId_ = 0;     // the next frame to pass on
  uint32_t highestId_ = 0;  // the highest frame id seen
  std::map<uint32_t, Partial> pending_;
  bool needKeyframe_ = true;
  int64_t lastKeyframeRequestNs_ = -1;
};

}  // namespace orvan::tv
