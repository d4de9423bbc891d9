// Datagrams on the video port come from the network: the host parses the TV's "QZK1"/"QZN1"
// control messages and the TV parses "QZV1" chunks. Any bytes must parse or be refused, never
// crash, and what parses must survive building and parsing again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "video_datagram.h"

namespace {

void CheckControl(const uint8_t* data, size_t size) {
  orvan::ResendRequest request;
  if (orvan::ParseControlMessage(data, size, request) != orvan::ControlMessage::kResendRequest) {
    return;
  }
  const std::vector<uint8_t> again = orvan::BuildResendRequest(request);
  orvan::ResendRequest back;
  if (orvan::ParseControlMessage(again.data(), again.size(), back) !=
          orvan::ControlMessage::kResendRequest ||
      back.frameId != request.frameId || back.allChunks != request.allChunks ||
      back.chunks != request.chunks) {
    std::abort();
  }
}

void CheckVideo(const uint8_t* data, size_t size) {
  orvan::VideoChunkHeader header;
  const uint8_t* payload = nullptr;
  if (!orvan::ParseVideoDatagram(data, size, header, payload)) return;
  if (payload < data || payload + header.payloadLength != data + size) std::abort();
  const std::vector<uint8_t> again = orvan::BuildVideoDatagram(header, payload);
  orvan::VideoChunkHeader back;
  const uint8_t* backPayload = nullptr;
  if (!orvan::ParseVideoDatagram(again.data(), again.size(), back, backPayload) ||
      back.frameId != header.frameId || back.chunkIndex != header.chunkIndex ||
      back.chunkCount != header.chunkCount || back.keyframe != header.keyframe ||
      back.payloadLength != header.payloadLength || back.timestampMs != header.timestampMs) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckControl(data, size);
  CheckVideo(data, size);
  return 0;
}
