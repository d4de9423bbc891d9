/*
 * Rebuilds frames from video datagrams, keyed by frame id in pending_, and releases them strictly
 * in id order into the caller's Output, along with resend and keyframe requests. OnDatagram stores
 * a chunk, then runs Deliver and RequestMissing. OnTick runs RequestMissing and GiveUpHead (which
 * ends in Deliver), then repeats an outstanding keyframe request. Ids are compared with Before, so
 * their order survives the 32-bit counter wrapping.
 */
#include "frame_assembler.h"

#include "video_datagram.h"

namespace orvan::tv {
namespace {

// More missing chunks than this are asked for as "every chunk" (a request must fit the host's
// 2048-byte receive buffer).
constexpr size_t kMaxListedChunks = 500;
// Frames further ahead than this mean the stream jumped (or the datagram is hostile).
constexpr uint32_t kMaxWindow = 4096;

}  // namespace

void FrameAssembler::Reset() {
  stats_ = {};
  started_ = false;
  nextId_ = highestId_ = 0;
  pending_.clear();
  needKeyframe_ = true;
  lastKeyframeRequestNs_ = -1;
}

// An id not seen before gets an empty placeholder whose quiet timer starts now, so a frame that
// never arrives is timed from when it was first looked at.
FrameAssembler::Partial& FrameAssembler::FrameAt(uint32_t id, int64_t nowNs) {
  auto [it, inserted] = pending_.try_emplace(id);
  if (inserted) it->second.lastDatagramNs = nowNs;
  return it->second;
}

void FrameAssembler::OnDatagram(const uint8_t* data, size_t size, int64_t nowNs, Output& out) {
  ++stats_.datagrams;
  VideoChunkHeader header;
  const uint8_t* payload = nullptr;
  if (!ParseVideoDatagram(data, size, header, payload)) {
    ++stats_.malformed;
    return;
  }
  const uint32_t id = header.frameId;
  // Example: with nextId_ at 10, id 5000 is 4990 ahead and restarts the stream here. Id 5 wraps to
  // a huge difference but is Before 10, so it falls through and is counted as a duplicate below.
  if (!started_ || (static_cast<uint32_t>(id - nextId_) > kMaxWindow && !Before(id, nextId_))) {
    // The first datagram, or a jump far ahead: start over from here, at a keyframe.
    stats_.framesLost += static_cast<int64_t>(pending_.size());
    pending_.clear();
    started_ = true;
    nextId_ = highestId_ = id;
    needKeyframe_ = true;
  }
  if (Before(id, nextId_)) {
    ++stats_.duplicates;
    return;
  }
  if (Before(highestId_, id)) highestId_ = id;
  Partial& frame = FrameAt(id, nowNs);
  if (!frame.known) {
    frame.known = true;
    frame.keyframe = header.keyframe;
    frame.timestampMs = header.timestampMs;
    frame.chunks.resize(header.chunkCount);
    frame.have.assign(header.chunkCount, false);
  } else if (frame.chunks.size() != header.chunkCount) {
    ++stats_.malformed;
    return;
  }
  if (frame.have[header.chunkIndex]) {
    ++stats_.duplicates;
    return;
  }
  frame.chunks[header.chunkIndex].assign(payload, payload + header.payloadLength);
  frame.have[header.chunkIndex] = true;
  ++frame.received;
  frame.lastDatagramNs = nowNs;
  stats_.payloadBytes += header.payloadLength;
  Deliver(nowNs, out);
  RequestMissing(nowNs, out);
}

void FrameAssembler::OnTick(int64_t nowNs, Output& out) {
  if (!started_) return;
  RequestMissing(nowNs, out);
  GiveUpHead(nowNs, out);
  // This only repeats a request already made. The first request comes from Deliver skipping a
  // frame or from GiveUpHead giving one up.
  if (needKeyframe_ && lastKeyframeRequestNs_ >= 0) RequestKeyframe(nowNs, out);
}

void FrameAssembler::Deliver(int64_t nowNs, Output& out) {
  for (;;) {
    auto head = pending_.find(nextId_);
    if (head == pending_.end()) return;
    Partial& frame = head->second;
    // A frame known to be a non-keyframe is dropped while a keyframe is awaited, even if it is
    // incomplete, so the queue keeps moving toward the keyframe.
    const bool useless = needKeyframe_ && frame.known && !frame.keyframe;
    if (!frame.complete() && !useless) return;
    if (useless) {
      // Without the keyframe it depends on, this frame cannot be decoded.
      ++stats_.framesSkipped;
      pending_.erase(head);
      ++nextId_;
      RequestKeyframe(nowNs, out);
      continue;
    }
    AssembledFrame done;
    done.frameId = nextId_;
    done.keyframe = frame.keyframe;
    done.timestampMs = frame.timestampMs;
    done.recovered = frame.firstRequestNs >= 0;
    for (const auto& chunk : frame.chunks)
      done.data.insert(done.data.end(), chunk.begin(), chunk.end());
    pending_.erase(head);
    ++nextId_;
    // A keyframe ends the wait and clears the retry clock, so OnTick stops repeating keyframe
    // requests.
    if (done.keyframe) {
      needKeyframe_ = false;
      lastKeyframeRequestNs_ = -1;
    }
    ++stats_.framesDelivered;
    if (done.recovered) ++stats_.framesRecovered;
    out.frames.push_back(std::move(done));
  }
}

void FrameAssembler::RequestMissing(int64_t nowNs, Output& out) {
  // Walks every id from the head to the highest one seen, inclusive. Ids never received get
  // placeholders, so frames lost whole are asked for too.
  for (uint32_t id = nextId_; !Before(highestId_, id); ++id) {
    Partial& frame = FrameAt(id, nowNs);
    if (frame.complete() || (needKeyframe_ && frame.known && !frame.keyframe)) continue;
    // Frames are sent one after another: a datagram of a later frame means this one is over.
    const bool over = Before(id, highestId_) || nowNs - frame.lastDatagramNs >= timing_.quietNs;
    const bool recentlyAsked =
        frame.lastRequestNs >= 0 && nowNs - frame.lastRequestNs < timing_.retryNs;
    if (over && !recentlyAsked) Request(id, frame, nowNs, out);
  }
}

void FrameAssembler::Request(uint32_t id, Partial& frame, int64_t nowNs, Output& out) {
  // An unknown frame has no chunk count yet, so it is asked for whole, with an empty list.
  ResendRequest request{id, !frame.known, {}};
  for (size_t i = 0; frame.known && i < frame.have.size(); ++i) {
    if (!frame.have[i]) request.chunks.push_back(static_cast<uint16_t>(i));
  }
  if (request.chunks.size() > kMaxListedChunks) {
    request.allChunks = true;
    request.chunks.clear();
  }
  out.control.push_back(BuildResendRequest(request));
  ++stats_.resendRequests;
  stats_.chunksRequested +=
      request.allChunks ? (frame.known ? frame.chunks.size() : 1) : request.chunks.size();
  if (frame.firstRequestNs < 0) frame.firstRequestNs = nowNs;
  frame.lastRequestNs = nowNs;
}

void FrameAssembler::GiveUpHead(int64_t nowNs, Output& out) {
  for (;;) {
    auto head = pending_.find(nextId_);
    if (head == pending_.end() || head->second.complete()) break;
    const Partial& frame = head->second;
    // A head frame is dropped only if it has been asked for and giveUpNs has passed since the
    // first request. Dropping it forces a wait for the next keyframe.
    if (frame.firstRequestNs < 0 || nowNs - frame.firstRequestNs < timing_.giveUpNs) break;
    ++stats_.framesLost;
    pending_.erase(head);
    ++nextId_;
    needKeyframe_ = true;
    RequestKeyframe(nowNs, out);
  }
  Deliver(nowNs, out);
}

void FrameAssembler::RequestKeyframe(int64_t nowNs, Output& out) {
  if (lastKeyframeRequestNs_ >= 0 && nowNs - lastKeyframeRequestNs_ < timing_.keyframeRetryNs) {
    return;
  }
  out.control.push_back(BuildKeyframeRequest());
  ++stats_.keyframeRequests;
  lastKeyframeRequestNs_ = nowNs;
}

}  // namespace orvan::tv
