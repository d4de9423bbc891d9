// Wire format of the native video stream on UDP: the "QZV1" datagram that carries one chunk of
// an encoded frame (host to TV) and the two control messages the TV sends back, "QZK1"
// (keyframe request) and "QZN1" (resend request). Pure build/parse functions, shared by the
// host's sender and the reference TV client. All fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvan {

inline constexpr size_t kVideoHeaderSize = 20;
inline constexpr size_t kMaxChunkPayload = 1200;
inline constexpr size_t kMaxVideoDatagram = kVideoHeaderSize + kMaxChunkPayload;
inline constexpr size_t kResendHeaderSize = 10;
// Requested count of a resend request that asks for every chunk of the frame.
inline constexpr uint16_t kResendAllChunks = 0xFFFF;
// The largest access unit that fits the 16-bit chunk count.
inline constexpr size_t kMaxAccessUnitBytes = size_t{0xFFFF} * kMaxChunkPayload;

struct VideoChunkHeader {
  uint32_t frameId = 0;
  uint16_t chunkIndex = 0;
  uint16_t chunkCount = 0;
  bool keyframe = false;
  uint16_t payloadLength = 0;
  // Host monotonic clock in milliseconds, truncated to 32 bits, when sending of the frame began.
  uint32_t timestampMs = 0;
};

// Number of chunks an access unit of `bytes` bytes is cut into (0 for an empty one).
size_t ChunkCount(size_t bytes);

// Whether the sender pauses after chunk `index` of a frame of `count` chunks: after every 48th
// chunk except the frame's last.
bool PauseFollowsChunk(size_t index, size_t count);

// Header followed by `header.payloadLength` bytes of `payload`.
std::vector<uint8_t> BuildVideoDatagram(const VideoChunkHeader& header, const uint8_t* payload);

// Accepts only a well-formed datagram: the magic, a payload of 1 to 1200 bytes that fills the
// rest of the datagram exactly, and a chunk index below a non-zero chunk count. `payload`
// points into `data`.
bool ParseVideoDatagram(const uint8_t* data, size_t size, VideoChunkHeader& header,
                        const uint8_t*& payload);

struct ResendRequest {
  uint32_t frameId = 0;
  bool allChunks = false;
  std::vector<uint16_t> chunks;  // in request order; empty with allChunks
};

enum class ControlMessage { kIgnored, kKeyframeRequest, kResendRequest };

std::vector<uint8_t> BuildKeyframeRequest();
// A request for the listed chunks (at most 65,534 of them) or, with allChunks, for every chunk.
std::vector<uint8_t> BuildResendRequest(const ResendRequest& request);

// Classifies a datagram received by the host. A resend request carries min(requested count,
// indices present) indices; one shorter than 10 bytes, like anything foreign, is ignored.
ControlMessage ParseControlMessage(const uint8_t* data, size_t size, ResendRequest& resend);

}  // namespace orvan
