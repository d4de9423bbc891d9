/*
 * Builds and parses the little-endian datagrams of the stream: a 20-byte video header followed by
 * one chunk of payload, a bare 4-byte keyframe request, and a resend request made of a 10-byte
 * header and 16-bit chunk indices. A sender splits a frame with ChunkCount, paces it with
 * PauseFollowsChunk and wraps each chunk with BuildVideoDatagram. A receiver validates each chunk
 * with ParseVideoDatagram. Control messages built by BuildKeyframeRequest and BuildResendRequest
 * are told apart by ParseControlMessage from their 4-byte magic alone.
 */
#include "video_datagram.h"

#include <algorithm>
#include <cstring>

namespace orvan {
namespace {

constexpr uint8_t kVideoMagic[4] = {'Q', 'Z', 'V', '1'};
constexpr uint8_t kKeyframeMagic[4] = {'Q', 'Z', 'K', '1'};
constexpr uint8_t kResendMagic[4] = {'Q', 'Z', 'N', '1'};
// Number of chunks sent back to back before a pause; PauseFollowsChunk counts a frame's chunks in
// groups of this size.
constexpr size_t kChunksPerBurst = 48;

// Writes the low byte first; PutU32, GetU16 and GetU32 use the same little-endian order.
void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetU16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t GetU32(const uint8_t* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
         (uint32_t{at[3]} << 24);
}

// Only the first four bytes are compared, so anything may follow the magic; a buffer shorter than
// four bytes never matches.
bool HasMagic(const uint8_t* data, size_t size, const uint8_t (&magic)[4]) {
  return size >= 4 && std::memcmp(data, magic, 4) == 0;
}

}  // namespace

size_t ChunkCount(size_t bytes) {
  // Ceiling division: 1201 bytes gives (1201 + 1199) / 1200 = 2 chunks, and 0 bytes gives 0
  // chunks.
  return (bytes + kMaxChunkPayload - 1) / kMaxChunkPayload;
}

bool PauseFollowsChunk(size_t index, size_t count) {
  // True after indices 47, 95 and so on, unless that chunk is the frame's last: with 96 chunks
  // only index 47 qualifies, because 95 + 1 is not below 96.
  return (index + 1) % kChunksPerBurst == 0 && index + 1 < count;
}

std::vector<uint8_t> BuildVideoDatagram(const VideoChunkHeader& header, const uint8_t* payload) {
  // The size comes only from payloadLength, so payload must supply at least that many bytes.
  std::vector<uint8_t> datagram(kVideoHeaderSize + header.payloadLength);
  uint8_t* out = datagram.data();
  std::memcpy(out, kVideoMagic, 4);
  PutU32(out + 4, header.frameId);
  PutU16(out + 8, header.chunkIndex);
  PutU16(out + 10, header.chunkCount);
  out[12] = header.keyframe ? 1 : 0;
  // Byte 13 is reserved and always written as zero; the parser never reads it.
  out[13] = 0;
  PutU16(out + 14, header.payloadLength);
  PutU32(out + 16, header.timestampMs);
  // Skipping the copy for a zero length lets a header-only datagram be built with a null payload.
  if (header.payloadLength > 0) std::memcpy(out + kVideoHeaderSize, payload, header.payloadLength);
  return datagram;
}

bool ParseVideoDatagram(const uint8_t* data, size_t size, VideoChunkHeader& header,
                        const uint8_t*& payload) {
  // The strict <= rejects a header with no payload, and the upper bound caps the payload at
  // kMaxChunkPayload.
  if (size <= kVideoHeaderSize || size > kMaxVideoDatagram || !HasMagic(data, size, kVideoMagic)) {
    return false;
  }
  // Fields are decoded into a local first, so the caller's header is left untouched when a later
  // check fails.
  VideoChunkHeader parsed;
  parsed.frameId = GetU32(data + 4);
  parsed.chunkIndex = GetU16(data + 8);
  parsed.chunkCount = GetU16(data + 10);
  // Only bit 0 of the flags byte counts; the other bits are ignored.
  parsed.keyframe = (data[12] & 1) != 0;
  parsed.payloadLength = GetU16(data + 14);
  parsed.timestampMs = GetU32(data + 16);
  // The declared length must equal the bytes actually present, so truncated or padded datagrams
  // are rejected.
  if (parsed.payloadLength != size - kVideoHeaderSize) return false;
  if (parsed.chunkCount == 0 || parsed.chunkIndex >= parsed.chunkCount) return false;
  header = parsed;
  payload = data + kVideoHeaderSize;
  return true;
}

std::vector<uint8_t> BuildKeyframeRequest() {
  return std::vector<uint8_t>(std::begin(kKeyframeMagic), std::end(kKeyframeMagic));
}

std::vector<uint8_t> BuildResendRequest(const ResendRequest& request) {
  const size_t listed = request.allChunks ? 0 : std::min<size_t>(request.chunks.size(), 0xFFFE);
  std::vector<uint8_t> datagram(kResendHeaderSize + 2 * listed);
  std::memcpy(datagram.data(), kResendMagic, 4);
  PutU32(datagram.data() + 4, request.frameId);
  PutU16(datagram.data() + 8, request.allChunks ? kResendAllChunks : static_cast<uint16_t>(listed));
  for (size_t i = 0; i < listed; ++i) {
    PutU16(datagram.data() + kResendHeaderSize + 2 * i, request.chunks[i]);
  }
  return datagram;
}

ControlMessage ParseControlMessage(const uint8_t* data, size_t size, ResendRequest& resend) {
  if (HasMagic(data, size, kKeyframeMagic)) return ControlMessage::kKeyframeRequest;
  if (!HasMagic(data, size, kResendMagic) || size < kResendHeaderSize) {
    return ControlMessage::kIgnored;
  }
  resend.frameId = GetU32(data + 4);
  const uint16_t requested = GetU16(data + 8);
  resend.allChunks = requested == kResendAllChunks;
  resend.chunks.clear();
  if (!resend.allChunks) {
    const size_t present = (size - kResendHeaderSize) / 2;
    const size_t taken = std::min<size_t>(requested, present);
    resend.chunks.reserve(taken);
    for (size_t i = 0; i < taken; ++i) {
      resend.chunks.push_back(GetU16(data + kResendHeaderSize + 2 * i));
    }
  }
  return ControlMessage::kResendRequest;
}

}  // namespace orvan
