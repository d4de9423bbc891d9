/*
 * Unit tests pin the video header's byte layout and round-trip a chunk through build and parse.
 * They check each rejection rule of the parser and the chunk and burst arithmetic. They also check
 * how control messages are classified, including short, foreign, repeated and odd-length resend
 * inputs, and that built requests parse back unchanged.
 */
#include "video_datagram.h"

#include <gtest/gtest.h>

#include <string>

namespace orvan {
namespace {

// Gives the string's characters as bytes, with no terminator, for building magic-led test
// datagrams.
std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(VideoDatagram, BuildsTheHeaderLittleEndian) {
  // Each field uses distinct byte values, so the expected vector shows where every byte lands and
  // that each field is written low byte first.
  VideoChunkHeader header{0x04030201, 0x0605, 0x0807, true, 3, 0x0C0B0A09};
  const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
  // Reading order: magic, frameId 01 to 04, chunkIndex 05 06, chunkCount 07 08, keyframe flag 1,
  // reserved 0, length 3 0, timestamp 09 to 0C, then the payload.
  const std::vector<uint8_t> expected = {'Q', 'Z', 'V', '1', 1, 2,  3,  4,  5,    6,    7,   8,
                                         1,   0,   3,   0,   9, 10, 11, 12, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(BuildVideoDatagram(header, payload), expected);
}

TEST(VideoDatagram, ParsesWhatItBuilds) {
  // A full 1200-byte payload is the largest one the parser accepts.
  const std::vector<uint8_t> payload(1200, 7);
  VideoChunkHeader header{42, 3, 9, false, 1200, 123456};
  const std::vector<uint8_t> datagram = BuildVideoDatagram(header, payload.data());
  VideoChunkHeader parsed;
  const uint8_t* at = nullptr;
  ASSERT_TRUE(ParseVideoDatagram(datagram.data(), datagram.size(), parsed, at));
  EXPECT_EQ(parsed.frameId, 42u);
  EXPECT_EQ(parsed.chunkIndex, 3);
  EXPECT_EQ(parsed.chunkCount, 9);
  EXPECT_FALSE(parsed.keyframe);
  EXPECT_EQ(parsed.payloadLength, 1200);
  EXPECT_EQ(parsed.timestampMs, 123456u);
  // The payload pointer must point into the datagram itself, just past the header.
  EXPECT_EQ(at, datagram.data() + kVideoHeaderSize);
}

TEST(VideoDatagram, RejectsMalformedDatagrams) {
  const uint8_t payload[4] = {1, 2, 3, 4};
  // A valid two-chunk datagram; the cases below copy it and then damage it.
  const std::vector<uint8_t> good = BuildVideoDatagram({1, 0, 2, false, 4, 0}, payload);
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
  };
  std::vector<Case> cases = {
      {"header only", BuildVideoDatagram({1, 0, 1, false, 0, 0}, nullptr)},
      {"index beyond count", BuildVideoDatagram({1, 2, 2, false, 4, 0}, payload)},
      {"zero count", BuildVideoDatagram({1, 0, 0, false, 4, 0}, payload)},
      {"cut short", {good.begin(), good.end() - 1}},
      {"trailing byte", good},
      {"foreign magic", good},
      {"oversized",
       BuildVideoDatagram({1, 0, 1, false, 1201, 0}, std::vector<uint8_t>(1201).data())},
  };
  // These two edits index into cases, so they depend on the order above: 4 is the trailing-byte
  // case and 5 is the foreign-magic case.
  cases[4].datagram.push_back(0);
  cases[5].datagram[3] = '2';
  for (const Case& c : cases) {
    VideoChunkHeader header;
    const uint8_t* at = nullptr;
    EXPECT_FALSE(ParseVideoDatagram(c.datagram.data(), c.datagram.size(), header, at)) << c.what;
  }
}

TEST(VideoDatagram, ChunkCountsAndBurstPauses) {
  struct Case {
    size_t bytes;
    size_t chunks;
    std::vector<size_t> pausesAfter;
  };
  // 120000 bytes need 100 chunks, with pauses after 47 and 95; the exact multiples of 48 and 96
  // chunks show that the frame's last chunk never gets a pause.
  const Case cases[] = {
      {0, 0, {}},
      {1, 1, {}},
      {1200, 1, {}},
      {1201, 2, {}},
      {48 * 1200, 48, {}},
      {96 * 1200, 96, {47}},
      {120000, 100, {47, 95}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkCount(c.bytes), c.chunks) << c.bytes;
    std::vector<size_t> pauses;
    for (size_t i = 0; i < c.chunks; ++i) {
      if (PauseFollowsChunk(i, c.chunks)) pauses.push_back(i);
    }
    EXPECT_EQ(pauses, c.pausesAfter) << c.bytes;
  }
}

TEST(ControlMessage, ClassifiesKeyframeAndResendRequests) {
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    ControlMessage kind;
    bool allChunks;
    std::vector<uint16_t> chunks;
  };
  // Builds a resend request for frame 7 whose count field is set apart from the indices appended,
  // so mismatches between them can be tested.
  auto resend = [](uint16_t count, std::vector<uint16_t> indices) {
    std::vector<uint8_t> d = Bytes("QZN1");
    for (uint8_t b : {7, 0, 0, 0}) d.push_back(b);
    d.push_back(static_cast<uint8_t>(count));
    d.push_back(static_cast<uint8_t>(count >> 8));
    for (uint16_t i : indices) {
      d.push_back(static_cast<uint8_t>(i));
      d.push_back(static_cast<uint8_t>(i >> 8));
    }
    return d;
  };
  // The odd trailing byte is ignored because the parser takes only whole 16-bit indices, so 4 and
  // 5 remain.
  std::vector<uint8_t> oddLength = resend(2, {4, 5});
  oddLength.push_back(9);
  const Case cases[] = {
      {"keyframe request of 4 bytes", Bytes("QZK1"), ControlMessage::kKeyframeRequest, false, {}},
      {"keyframe request with extra bytes",
       Bytes("QZK1xyz"),
       ControlMessage::kKeyframeRequest,
       false,
       {}},
      {"3 bytes", Bytes("QZK"), ControlMessage::kIgnored, false, {}},
      {"foreign", Bytes("QZX1abcdefgh"), ControlMessage::kIgnored, false, {}},
      {"resend shorter than 10 bytes", Bytes("QZN1abcde"), ControlMessage::kIgnored, false, {}},
      {"every chunk, no list", resend(0xFFFF, {}), ControlMessage::kResendRequest, true, {}},
      {"listed in order, repeats kept",
       resend(3, {2, 2, 999}),
       ControlMessage::kResendRequest,
       false,
       {2, 2, 999}},
      {"count above the list",
       resend(5, {1, 2, 3}),
       ControlMessage::kResendRequest,
       false,
       {1, 2, 3}},
      {"count below the list", resend(1, {1, 2, 3}), ControlMessage::kResendRequest, false, {1}},
      {"half an index ignored", oddLength, ControlMessage::kResendRequest, false, {4, 5}},
  };
  for (const Case& c : cases) {
    ResendRequest request;
    EXPECT_EQ(ParseControlMessage(c.datagram.data(), c.datagram.size(), request), c.kind) << c.what;
    // Only resend requests fill the request; the frameId check relies on every resend case being
    // built for frame 7.
    if (c.kind != ControlMessage::kResendRequest) continue;
    EXPECT_EQ(request.frameId, 7u) << c.what;
    EXPECT_EQ(request.allChunks, c.allChunks) << c.what;
    EXPECT_EQ(request.chunks, c.chunks) << c.what;
  }
}

TEST(ControlMessage, BuildsRequestsTheHostUnderstands) {
  std::vector<uint8_t> keyframe = BuildKeyframeRequest();
  ResendRequest parsed;
  EXPECT_EQ(ParseControlMessage(keyframe.data(), keyframe.size(), parsed),
            ControlMessage::kKeyframeRequest);
  for (const ResendRequest& request :
       {ResendRequest{9, false, {0, 5, 7}}, ResendRequest{0xFFFFFFFF, true, {}}}) {
    std::vector<uint8_t> datagram = BuildResendRequest(request);
    ASSERT_EQ(ParseControlMessage(datagram.data(), datagram.size(), parsed),
              ControlMessage::kResendRequest);
    EXPECT_EQ(parsed.frameId, request.frameId);
    EXPECT_EQ(parsed.allChunks, request.allChunks);
    EXPECT_EQ(parsed.chunks, request.chunks);
  }
}

}  // namespace
}  // namespace orvan
