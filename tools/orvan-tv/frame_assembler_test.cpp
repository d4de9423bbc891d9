/*
 * Drives a FrameAssembler through scripted datagram sequences against a fake clock. Feed builds
 * datagrams with Frame and hands them over at the current time, and Tick advances the clock.
 * Checks read the delivered ids, compare frame contents with Joined, and decode control messages
 * with TakeControl, which also clears them so each check sees only new ones.
 */
#include "frame_assembler.h"

#include <gtest/gtest.h>

#include "video_datagram.h"

namespace orvan::tv {
namespace {

constexpr int64_t kMs = 1'000'000;

// The datagrams of one frame whose chunk i holds the bytes {id, i}.
std::vector<std::vector<uint8_t>> Frame(uint32_t id, uint16_t chunks, bool keyframe) {
  std::vector<std::vector<uint8_t>> datagrams;
  for (uint16_t i = 0; i < chunks; ++i) {
    const uint8_t payload[2] = {static_cast<uint8_t>(id), static_cast<uint8_t>(i)};
    // Each frame is stamped 1000 + id, so frame 2 comes out with timestampMs 1002.
    datagrams.push_back(BuildVideoDatagram({id, i, chunks, keyframe, 2, 1000 + id}, payload));
  }
  return datagrams;
}

// This is what a complete frame must reassemble to: the chunks' two-byte payloads in index order.
// For example, frame 0 with 3 chunks gives 0,0,0,1,0,2.
std::vector<uint8_t> Joined(uint32_t id, uint16_t chunks) {
  std::vector<uint8_t> data;
  for (uint16_t i = 0; i < chunks; ++i) {
    data.push_back(static_cast<uint8_t>(id));
    data.push_back(static_cast<uint8_t>(i));
  }
  return data;
}

class AssemblerTest : public ::testing::Test {
 protected:
  // Feeds chunks of a frame (all of them when `only` is empty) at the current time.
  void Feed(uint32_t id, uint16_t chunks, bool keyframe, std::vector<uint16_t> only = {}) {
    auto datagrams = Frame(id, chunks, keyframe);
    if (only.empty()) {
      for (uint16_t i = 0; i < chunks; ++i) only.push_back(i);
    }
    for (uint16_t i : only)
      assembler.OnDatagram(datagrams[i].data(), datagrams[i].size(), now, out);
  }
  void Tick(int64_t advanceMs) {
    now += advanceMs * kMs;
    assembler.OnTick(now, out);
  }
  std::vector<uint32_t> DeliveredIds() {
    std::vector<uint32_t> ids;
    for (const auto& f : out.frames) ids.push_back(f.frameId);
    return ids;
  }
  // The control messages sent so far, decoded, and then forgotten.
  std::vector<std::pair<ControlMessage, ResendRequest>> TakeControl() {
    std::vector<std::pair<ControlMessage, ResendRequest>> messages;
    for (const auto& m : out.control) {
      ResendRequest r;
      ControlMessage kind = ParseControlMessage(m.data(), m.size(), r);
      messages.push_back({kind, r});
    }
    out.control.clear();
    return messages;
  }

  FrameAssembler assembler;
  FrameAssembler::Output out;
  int64_t now = 1000 * kMs;
};

TEST_F(AssemblerTest, PassesCompleteFramesOnInOrder) {
  // The chunks arrive out of order yet are joined by index. Every frame completes, so no request
  // is ever sent.
  Feed(0, 3, true, {2, 0, 1});
  Feed(1, 1, false);
  Feed(2, 2, false);
  Tick(100);
  ASSERT_EQ(DeliveredIds(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(out.frames[0].data, Joined(0, 3));
  EXPECT_TRUE(out.frames[0].keyframe);
  EXPECT_EQ(out.frames[2].timestampMs, 1002u);
  EXPECT_FALSE(out.frames[0].recovered);
  EXPECT_TRUE(TakeControl().empty());
}

TEST_F(AssemblerTest, AsksForMissingChunksOnceALaterFrameArrives) {
  // Frame 0 is still the highest id and nothing has been quiet for 20 ms, so chunk 1 is not asked
  // for yet.
  Feed(0, 3, true, {0, 2});
  EXPECT_TRUE(TakeControl().empty()) << "its sending may not be over yet";
  Feed(1, 1, false);
  auto control = TakeControl();
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].first, ControlMessage::kResendRequest);
  EXPECT_EQ(control[0].second.frameId, 0u);
  EXPECT_EQ(control[0].second.chunks, (std::vector<uint16_t>{1}));
  EXPECT_TRUE(out.frames.empty()) << "frame 1 waits for frame 0";
  Feed(0, 3, true, {1});
  ASSERT_EQ(DeliveredIds(), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(out.frames[0].recovered);
  EXPECT_EQ(assembler.stats().framesRecovered, 1);
}

TEST_F(AssemblerTest, AsksForAWholeMissingFrame) {
  Feed(0, 1, true);
  // Frame 1 is never seen, so its placeholder stays unknown and the request asks for every chunk.
  Feed(2, 1, false);
  auto control = TakeControl();
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].second.frameId, 1u);
  EXPECT_TRUE(control[0].second.allChunks);
  Feed(1, 1, false);
  EXPECT_EQ(DeliveredIds(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(AssemblerTest, AsksForALostLastChunkAfterAQuietSpell) {
  Feed(0, 3, true, {0, 1});
  // 10 ms is under the 20 ms quiet time. After 15 more, 25 ms have passed and the missing last
  // chunk is requested.
  Tick(10);
  EXPECT_TRUE(TakeControl().empty());
  Tick(15);
  auto control = TakeControl();
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].second.chunks, (std::vector<uint16_t>{2}));
}

TEST_F(AssemblerTest, GivesUpThenSkipsToTheNextKeyframe) {
  Feed(0, 1, true);
  Feed(1, 2, false, {0});
  Feed(2, 1, false);  // frame 1 is asked for now
  ASSERT_EQ(TakeControl().size(), 1u);
  // 30 ms after the first request is still within the 40 ms retry gap; at 45 ms the request
  // repeats. At 295 ms the first request is more than 250 ms old, so frame 1 is lost and frame 2
  // is skipped. A keyframe request then ends the control list.
  Tick(30);
  EXPECT_TRUE(TakeControl().empty()) << "not again before the retry interval";
  Tick(15);
  ASSERT_EQ(TakeControl().size(), 1u) << "asked again";
  Tick(250);
  auto control = TakeControl();
  ASSERT_FALSE(control.empty());
  EXPECT_EQ(control.back().first, ControlMessage::kKeyframeRequest);
  EXPECT_EQ(assembler.stats().framesLost, 1);
  EXPECT_EQ(assembler.stats().framesSkipped, 1) << "frame 2 depends on the lost one";
  Feed(3, 1, false);
  // Frame 3 was skipped without a new request because the last one is under 300 ms old. 310 ms
  // later, the keyframe request repeats.
  Tick(310);
  control = TakeControl();
  ASSERT_EQ(control.size(), 1u) << "the keyframe request is repeated";
  EXPECT_EQ(control[0].first, ControlMessage::kKeyframeRequest);
  Feed(4, 2, true);
  Feed(5, 1, false);
  EXPECT_EQ(DeliveredIds(), (std::vector<uint32_t>{0, 4, 5}));
  Tick(400);
  EXPECT_TRUE(TakeControl().empty()) << "no more requests once the keyframe is in";
}

TEST_F(AssemblerTest, JoiningMidStreamWaitsForAKeyframe) {
  // A non-keyframe at the head while a keyframe is awaited is skipped, and that skip sends the
  // first keyframe request.
  Feed(7, 1, false);
  auto control = TakeControl();
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].first, ControlMessage::kKeyframeRequest);
  Feed(8, 1, true);
  EXPECT_EQ(DeliveredIds(), (std::vector<uint32_t>{8}));
}

TEST_F(AssemblerTest, CountsDuplicatesLateAndMalformedDatagrams) {
  Feed(0, 2, true);
  // Frame 0 has already been passed on, so this chunk is a duplicate. The second chunk 0 of frame
  // 1 below is the other duplicate.
  Feed(0, 2, true, {1});  // the frame was already passed on
  Feed(1, 2, false, {0});
  Feed(1, 2, false, {0});
  // This is rejected as malformed. The 3-chunk datagram of frame 1, which clashes with the 2-chunk
  // count already held, is the second.
  const uint8_t junk[5] = {'Q', 'Z', 'V', '1', 0};
  assembler.OnDatagram(junk, sizeof junk, now, out);
  auto wrongCount = Frame(1, 3, false);
  assembler.OnDatagram(wrongCount[2].data(), wrongCount[2].size(), now, out);
  EXPECT_EQ(assembler.stats().duplicates, 2);
  EXPECT_EQ(assembler.stats().malformed, 2);
  EXPECT_EQ(DeliveredIds(), (std::vector<uint32_t>{0}));
}

TEST_F(AssemblerTest, ListsManyMissingChunksAsEveryChunk) {
  // 599 of the 600 chunks are missing, which is more than the 500 that may be listed.
  Feed(0, 600, true, {0});
  Feed(1, 1, false);
  auto control = TakeControl();
  ASSERT_EQ(control.size(), 1u);
  EXPECT_TRUE(control[0].second.allChunks);
}

TEST_F(AssemblerTest, ANewStreamStartsAgainAtFrameZero) {
  Feed(0, 1, true);
  Feed(1, 1, false);
  // Without the reset, frame 0 would be Before the next expected id, 2, and dropped as a
  // duplicate.
  assembler.Reset();
  out.frames.clear();
  Feed(0, 1, true);
  EXPECT_EQ(DeliveredIds(), (std::vector<uint32_t>{0}));
}

}  // namespace
}  // namespace orvan::tv
