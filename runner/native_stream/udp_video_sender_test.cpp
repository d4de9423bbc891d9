/*
 * Exercises UdpVideoSender against a TestTv on local UDP. The cases cover chunking and frame ids,
 * the pauses between bursts, the 64-frame resend history, resend and keyframe control messages,
 * malformed datagrams, and Open and Close edge cases. The SenderTest fixture opens the sender
 * towards the TV in SetUp and counts keyframe callbacks. Settle relies on the receive thread
 * handling datagrams in order, so a test can first make sure a request was handled and only then
 * check that nothing more arrives.
 */
#include "udp_video_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>

#include "stream_test_tv.h"

namespace orvan {
namespace {

using test::ParseChunk;
using test::ParsedChunk;
using test::TestTv;
using test::WaitUntil;

std::vector<uint8_t> AccessUnit(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> unit(bytes);
  // Adding i >> 8 shifts each 256-byte block, because 31 * i alone repeats every 256 bytes. Chunks
  // at different offsets therefore differ, and a misplaced payload would show up in the
  // comparison.
  for (size_t i = 0; i < bytes; ++i) unit[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return unit;
}

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sender.Open(test::kTvAddress, tv.port(), error)) << error;
    sender.SetKeyframeCallback([this] { ++callbacks; });
  }

  std::vector<ParsedChunk> ReceiveChunks(size_t count) {
    std::vector<ParsedChunk> chunks;
    // This stops early when Receive yields nothing, so callers compare the size against what they
    // expected.
    while (chunks.size() < count) {
      auto datagram = tv.Receive();
      if (!datagram) break;
      auto chunk = ParseChunk(*datagram);
      EXPECT_TRUE(chunk) << "malformed datagram of " << datagram->size() << " bytes";
      if (chunk) chunks.push_back(*chunk);
    }
    return chunks;
  }

  // Datagrams of a frame of `chunks` chunks, sent and received.
  std::vector<ParsedChunk> SendAndReceive(size_t bytes, bool keyframe = false) {
    sender.SendFrame(AccessUnit(bytes, 3), keyframe);
    return ReceiveChunks(ChunkCount(bytes));
  }

  // Requests handled before this returns: the receive thread handles datagrams in order, so
  // once a keyframe request sent afterwards is counted, everything before it was handled.
  void Settle() {
    const int64_t before = sender.GetStats().keyframeRequests;
    tv.Send(BuildKeyframeRequest());
    ASSERT_TRUE(WaitUntil([&] { return sender.GetStats().keyframeRequests == before + 1; }));
  }

  // Waits 100 ms for any datagram; receiving none counts as the expected outcome.
  void ExpectNothingReceived() { EXPECT_FALSE(tv.Receive(std::chrono::milliseconds(100))); }

  TestTv tv;
  UdpVideoSender sender;
  std::atomic<int> callbacks{0};
};

TEST_F(SenderTest, CutsAccessUnitsIntoChunksOfAtMost1200Bytes) {
  struct Case {
    size_t bytes;
    std::vector<size_t> payloadLengths;  // empty: 1200 except the last
    int pauses;
  };
  // 120000 bytes make 100 chunks, and the test expects two pauses. 96 * 1200 bytes make 96 chunks,
  // with a single pause expected.
  const Case cases[] = {
      {1200, {1200}, 0},
      {1201, {1200, 1}, 0},
      {120000, {}, 2},
      {96 * 1200, {}, 1},
  };
  uint32_t expectedId = 0;
  for (const Case& c : cases) {
    const std::vector<uint8_t> unit = AccessUnit(c.bytes, static_cast<uint8_t>(c.bytes));
    const auto begin = std::chrono::steady_clock::now();
    // Ids start at 0 and rise by one per frame. The keyframe flag alternates so that both values
    // get checked.
    EXPECT_EQ(sender.SendFrame(unit, expectedId % 2 == 0), expectedId);
    const auto took = std::chrono::steady_clock::now() - begin;
    // The 0.7 ms pauses between bursts of 48 are a lower bound on the time a frame takes.
    EXPECT_GE(took, std::chrono::microseconds(700 * c.pauses)) << c.bytes;

    const size_t count = ChunkCount(c.bytes);
    std::vector<ParsedChunk> chunks = ReceiveChunks(count);
    ASSERT_EQ(chunks.size(), count) << c.bytes;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < count; ++i) {
      const VideoChunkHeader& h = chunks[i].header;
      EXPECT_EQ(h.frameId, expectedId);
      EXPECT_EQ(h.chunkIndex, i);
      EXPECT_EQ(h.chunkCount, count);
      EXPECT_EQ(h.keyframe, expectedId % 2 == 0);
      EXPECT_EQ(h.timestampMs, chunks[0].header.timestampMs);
      const size_t expectedLength = c.payloadLengths.empty()
                                        ? (i + 1 < count ? 1200 : c.bytes - 1200 * (count - 1))
                                        : c.payloadLengths[i];
      EXPECT_EQ(h.payloadLength, expectedLength);
      joined.insert(joined.end(), chunks[i].payload.begin(), chunks[i].payload.end());
    }
    EXPECT_EQ(joined, unit) << c.bytes;
    ++expectedId;
  }
  // Only payload bytes are counted, not chunk headers.
  EXPECT_EQ(sender.GetStats().bytes, 1200 + 1201 + 120000 + 96 * 1200);
}

TEST_F(SenderTest, SendsNothingForAnEmptyAccessUnit) {
  EXPECT_EQ(sender.SendFrame({}, true), -1);
  ExpectNothingReceived();
  // The rejected empty frame took no id, so this frame still gets id 0.
  EXPECT_EQ(sender.SendFrame(AccessUnit(10, 1), false), 0) << "ids count frames actually sent";
}

TEST_F(SenderTest, KeepsTheLast64FramesForResends) {
  REQUIRE_OWN_TV_ADDRESS(tv);
  std::vector<std::vector<ParsedChunk>> sent;
  // 2401 bytes make three chunks (1200, 1200, 1). Sending 65 frames pushes frame 0 out of the
  // history.
  for (int i = 0; i < 65; ++i) sent.push_back(SendAndReceive(2401));
  tv.Send(BuildResendRequest({0, true, {}}));
  // Settle proves the request for frame 0 was handled, so the silence that follows means it was
  // ignored.
  Settle();
  ExpectNothingReceived();
  tv.Send(BuildResendRequest({1, true, {}}));
  std::vector<ParsedChunk> again = ReceiveChunks(3);
  ASSERT_EQ(again.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(again[i].raw, sent[1][i].raw) << "byte-identical";
  EXPECT_EQ(sender.GetStats().resentChunks, 3);
}

TEST_F(SenderTest, ServesResendRequests) {
  REQUIRE_OWN_TV_ADDRESS(tv);
  struct Case {
    const char* what;
    ResendRequest request;
    std::vector<uint8_t> datagram;  // used instead of `request` when not empty
    std::vector<uint16_t> expected;
  };
  std::vector<uint8_t> countAboveList = BuildResendRequest({0, false, {1, 4, 6}});
  countAboveList[8] = 5;  // five requested, three present
  // The cases run in order against frame 0, which is 10 full chunks of 1200 bytes.
  const Case cases[] = {
      {"repeated and out-of-range indices", {0, false, {2, 2, 999}}, {}, {2, 2}},
      {"every chunk without a list", {0, true, {}}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"count larger than the list", {}, countAboveList, {1, 4, 6}},
      {"unknown frame", {77, true, {}}, {}, {}},
      {"index far beyond the frame", {0, false, {0xFFFE}}, {}, {}},
  };
  std::vector<ParsedChunk> original = SendAndReceive(10 * 1200);
  ASSERT_EQ(original.size(), 10u);
  for (const Case& c : cases) {
    const int64_t before = sender.GetStats().resentChunks;
    tv.Send(c.datagram.empty() ? BuildResendRequest(c.request) : c.datagram);
    Settle();
    std::vector<ParsedChunk> got = ReceiveChunks(c.expected.size());
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].raw, original[c.expected[i]].raw) << c.what;
    }
    // This ensures nothing beyond the expected chunks was resent.
    ExpectNothingReceived();
    EXPECT_EQ(sender.GetStats().resentChunks - before, static_cast<int64_t>(c.expected.size()))
        << c.what;
  }
}

TEST_F(SenderTest, CountsKeyframeRequestsAndIgnoresMalformedControlMessages) {
  REQUIRE_OWN_TV_ADDRESS(tv);
  SendAndReceive(3000);
  // These are ignored in turn: a message too short, an unknown type, a wrong prefix, and a
  // 3000-byte keyframe request. The last one is cut by the 2048-byte receive buffer and skipped.
  const std::vector<std::vector<uint8_t>> ignored = {
      {'Q', 'Z', 'K'},
      {'Q', 'Z', 'N', '1', 0, 0, 0, 0, 0},
      {'X', 'Y', 'Z', 'W', 1, 2, 3, 4},
      [] {
        std::vector<uint8_t> big(3000, 0);
        big[0] = 'Q', big[1] = 'Z', big[2] = 'K', big[3] = '1';
        return big;
      }(),
  };
  for (const auto& datagram : ignored) tv.Send(datagram);
  tv.Send({'Q', 'Z', 'K', '1'});
  ASSERT_TRUE(WaitUntil([&] { return sender.GetStats().keyframeRequests == 1; }));
  Settle();
  // The valid request and the one sent by Settle make two, and each one called the callback.
  EXPECT_EQ(sender.GetStats().keyframeRequests, 2);
  EXPECT_EQ(sender.GetStats().resentChunks, 0);
  EXPECT_EQ(callbacks, 2);
  ExpectNothingReceived();
}

TEST(SenderOpen, RejectsAddressesThatAreNotDottedIpv4) {
  // A leading space makes the address invalid.
  for (const std::string host : {"", "localhost", "300.1.2.3", "1.2.3", " 127.0.0.2"}) {
    UdpVideoSender sender;
    std::string error;
    EXPECT_FALSE(sender.Open(host, 47999, error)) << host;
    EXPECT_EQ(error, "bad TV address " + host);
    EXPECT_EQ(sender.SendFrame(AccessUnit(10, 1), false), -1) << "closed after a failed Open";
  }
}

TEST(SenderOpen, CloseIsSafeWhenClosedAndRepeated) {
  TestTv tv;
  UdpVideoSender sender;
  // Closing before any Open must do nothing harmful.
  sender.Close();
  std::string error;
  ASSERT_TRUE(sender.Open(test::kTvAddress, tv.port(), error)) << error;
  sender.Close();
  sender.Close();
  EXPECT_EQ(sender.SendFrame(AccessUnit(10, 1), false), -1);
}

}  // namespace
}  // namespace orvan
