/*
 * Tests the output-size and letterbox arithmetic, and StreamSession over synthetic parts.
 * SessionTest builds each session from a SyntheticCapture the test drives with Push, a
 * SyntheticEncoder that records calls and emits the picture's tag and forced flag, a hand-advanced
 * clock, and a TestTv that receives the datagrams. The clock moves only when a test moves it,
 * while the session thread's 50 ms wakes run in real time, so tests advance the clock and then
 * sleep or poll.
 */
#include "stream_session.h"

#include <gtest/gtest.h>

#include <atomic>

#include "stream_test_tv.h"

namespace orvan {
namespace {

using namespace std::chrono_literals;
using test::TestTv;
using test::WaitUntil;

// Nanoseconds per millisecond, the unit of clockNs.
constexpr int64_t kMs = 1'000'000;

// A capture the test drives: every Push delivers one picture, like a screen change would.
class SyntheticCapture : public ScreenCapture {
 public:
  bool Init(const MonitorEntry& monitor, int32_t width, int32_t height,
            std::string& error) override {
    // A test sets initError after Reset, since the capture exists as soon as the session is built.
    if (!initError.empty()) {
      error = initError;
      return false;
    }
    initMonitor = monitor;
    outWidth = width;
    outHeight = height;
    return true;
  }
  bool Start(FrameCallback callback, std::string&) override {
    std::lock_guard guard(lock_);
    callback_ = std::move(callback);
    return true;
  }
  void Stop() override {
    // Push holds lock_ while it calls back, so clearing callback_ under it waits for a delivery in
    // progress and blocks later ones.
    std::lock_guard guard(lock_);
    callback_ = nullptr;
  }
  std::shared_ptr<const Nv12Frame> LatestFrame() override {
    // A separate lock: Push holds lock_ while the callback waits on encodeLock_, and the session
    // thread holds encodeLock_ while calling here, so sharing lock_ would deadlock.
    std::lock_guard guard(latestLock_);
    return latest_;
  }
  // The session passes this null device to chooseEncoder, which the fixture ignores.
  ID3D11Device* Device() override { return nullptr; }
  void LimitFrameRate(int32_t fps) override { fpsLimit = fps; }

  // Delivers a picture whose first luma byte is `tag`.
  void Push(uint8_t tag) {
    std::lock_guard guard(lock_);
    auto picture = std::make_shared<Picture>();
    picture->luma[0] = tag;
    picture->frame.width = outWidth;
    picture->frame.height = outHeight;
    picture->frame.luma = picture->luma;
    {
      std::lock_guard latest(latestLock_);
      // An aliasing shared_ptr that points at frame but owns the whole Picture, so the luma byte
      // lives as long as any reference.
      latest_ = std::shared_ptr<const Nv12Frame>(picture, &picture->frame);
    }
    if (callback_) callback_(picture->frame);
  }

  std::string initError;
  MonitorEntry initMonitor;
  int32_t outWidth = 0;
  int32_t outHeight = 0;
  int32_t fpsLimit = 0;

 private:
  struct Picture {
    uint8_t luma[1] = {};
    Nv12Frame frame;
  };
  std::mutex lock_;
  FrameCallback callback_;
  std::mutex latestLock_;
  std::shared_ptr<const Nv12Frame> latest_;
};

struct EncodeCall {
  uint8_t tag;
  bool forced;
};

// An encoder that writes the picture's tag and whether a keyframe was forced.
class SyntheticEncoder : public VideoEncoder {
 public:
  bool Init(ID3D11Device*, const EncoderConfig& config, std::string&) override {
    this->config = config;
    return true;
  }
  bool Encode(const Nv12Frame& frame, bool forceKeyframe, std::vector<uint8_t>& out,
              bool& keyframe) override {
    std::lock_guard guard(lock);
    // failNext fails exactly one call, and that call is not recorded in calls.
    if (failNext) {
      failNext = false;
      return false;
    }
    calls.push_back({frame.luma[0], forceKeyframe});
    // Two bytes, tag then forced flag, so a received payload shows which picture was sent and
    // whether it was forced.
    out.assign({frame.luma[0], static_cast<uint8_t>(forceKeyframe)});
    keyframe = forceKeyframe;
    return true;
  }
  bool DrainOutput(std::vector<uint8_t>&, bool&) override { return false; }
  void SetBitrate(int32_t) override {}
  std::string Name() const override { return "synthetic"; }

  // Copied under the lock because the session thread may encode meanwhile.
  std::vector<EncodeCall> Calls() {
    std::lock_guard guard(lock);
    return calls;
  }

  EncoderConfig config;
  std::mutex lock;
  std::vector<EncodeCall> calls;
  bool failNext = false;
};

class SessionTest : public ::testing::Test {
 public:
  SessionTest() { Reset(); }

  // A new session over synthetic parts, with the default configuration aimed at the test TV.
  void Reset() {
    // The old session is destroyed first, which stops its thread before the fixture fields it
    // reads are replaced.
    session = nullptr;
    config = SessionConfig{};
    config.host = test::kTvAddress;
    config.port = tv.port();
    encoderError.clear();
    StreamParts parts;
    // The lambdas read the fixture's current fields, so a test may change monitors or encoderError
    // after Reset and before Start.
    parts.enumerateMonitors = [this] { return monitors; };
    parts.createCapture = [this] {
      auto made = std::make_unique<SyntheticCapture>();
      capture = made.get();
      return made;
    };
    parts.chooseEncoder = [this](ID3D11Device*, const EncoderConfig& encoderConfig,
                                 std::unique_ptr<VideoEncoder>& out, std::string& error) {
      if (!encoderError.empty()) {
        error = encoderError;
        return false;
      }
      auto made = std::make_unique<SyntheticEncoder>();
      encoder = made.get();
      made->Init(nullptr, encoderConfig, error);
      out = std::move(made);
      return true;
    };
    // now is atomic because the session thread reads the clock too.
    parts.clockNs = [this] { return now.load(); };
    session = std::make_unique<StreamSession>(parts);
  }

  bool Start(std::string& error) {
    int32_t width = 0, height = 0;
    return session->Start(config, width, height, error);
  }

  void StartOrFail() {
    std::string error;
    ASSERT_TRUE(Start(error)) << error;
  }

  size_t Encoded() { return encoder->Calls().size(); }

  // One 2560x1440 monitor, which the default 1920x1080 limit scales by 0.75.
  std::vector<MonitorEntry> monitors = {MonitorEntry{{}, L"ONE", 2560, 1440, true, 0, 0}};
  std::string encoderError;
  SessionConfig config;
  std::atomic<int64_t> now{1000 * kMs};
  TestTv tv;
  SyntheticCapture* capture = nullptr;
  SyntheticEncoder* encoder = nullptr;
  std::unique_ptr<StreamSession> session;
};

TEST(ComputeOutputSize, NeverEnlargesAndKeepsBothSidesEven) {
  struct Case {
    int32_t w, h, maxW, maxH, outW, outH;
  };
  // 1920x1200 gets scale 0.9 and becomes 1728x1080; 1280x1025 keeps scale 1 and loses one row to
  // 1024; 1366x768 is not enlarged.
  const Case cases[] = {
      {2560, 1440, 1920, 1080, 1920, 1080},
      {1366, 768, 1920, 1080, 1366, 768},
      {1280, 1025, 1920, 1080, 1280, 1024},
      {3840, 2160, 1920, 1080, 1920, 1080},
      {1920, 1200, 1920, 1080, 1728, 1080},
      {1920, 1080, 1280, 720, 1280, 720},
      {0, 0, 1920, 1080, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t w = -1, h = -1;
    ComputeOutputSize(c.w, c.h, c.maxW, c.maxH, w, h);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
  }
}

TEST(ComputeLetterbox, FillsMatchingAspectAndCentresBars) {
  struct Case {
    int32_t sw, sh, ow, oh;
    LetterboxRect rect;
  };
  // 1280x1024 in 1920x1080 scales by 1080/1024 to 1350 wide, with left (1920 - 1350) / 2 = 285;
  // 1920x1080 in 1280x1024 scales by 2/3 to 720 high, with top (1024 - 720) / 2 = 152.
  const Case cases[] = {
      {3840, 2160, 1920, 1080, {0, 0, 1920, 1080}},
      {1920, 1200, 1728, 1080, {0, 0, 1728, 1080}},
      {1280, 1024, 1920, 1080, {285, 0, 1350, 1080}},
      {1920, 1080, 1280, 1024, {0, 152, 1280, 720}},
  };
  for (const Case& c : cases) {
    const LetterboxRect r = ComputeLetterbox(c.sw, c.sh, c.ow, c.oh);
    EXPECT_EQ(std::tie(r.left, r.top, r.width, r.height),
              std::tie(c.rect.left, c.rect.top, c.rect.width, c.rect.height))
        << c.sw << "x" << c.sh << " in " << c.ow << "x" << c.oh;
  }
}

TEST_F(SessionTest, StartReportsTheFailingStep) {
  struct Case {
    const char* what;
    std::function<void(SessionTest&)> arrange;
    std::string error;
  };
  // Cases follow Start's order, and each makes only its own step fail; monitor 1 is past the
  // single entry.
  const Case cases[] = {
      {"negative monitor", [](SessionTest& t) { t.config.monitor = -1; }, "no such monitor"},
      {"monitor past the end", [](SessionTest& t) { t.config.monitor = 1; }, "no such monitor"},
      {"capture", [](SessionTest& t) { t.capture->initError = "D3D11CreateDevice failed"; },
       "D3D11CreateDevice failed"},
      {"encoder", [](SessionTest& t) { t.encoderError = "A; B"; }, "A; B"},
      {"TV address", [](SessionTest& t) { t.config.host = "tv.local"; }, "bad TV address tv.local"},
  };
  for (const Case& c : cases) {
    Reset();
    c.arrange(*this);
    std::string error;
    EXPECT_FALSE(Start(error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST_F(SessionTest, EncodesAtTheOutputSizeWithTheConfiguredRate) {
  config.fps = 30;
  config.bitrateKbps = 8000;
  config.preset = 3;
  int32_t width = 0, height = 0;
  std::string error;
  ASSERT_TRUE(session->Start(config, width, height, error)) << error;
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_EQ(capture->outWidth, 1920);
  EXPECT_EQ(capture->initMonitor.deviceName, L"ONE");
  EXPECT_EQ(capture->fpsLimit, 30);
  EXPECT_EQ(encoder->config.width, 1920u);
  EXPECT_EQ(encoder->config.height, 1080u);
  EXPECT_EQ(encoder->config.fps, 30);
  EXPECT_EQ(encoder->config.bitrateKbps, 8000);
  EXPECT_EQ(encoder->config.preset, 3u);
}

TEST_F(SessionTest, FirstFrameIsAKeyframeOnTheWire) {
  StartOrFail();
  // Consumes the initial forced keyframe.
  capture->Push(1);
  // 17 ms exceeds the 16.7 ms period at 60 fps, so the second frame is taken too.
  now += 17 * kMs;
  capture->Push(2);
  ASSERT_EQ(Encoded(), 2u);
  EXPECT_TRUE(encoder->Calls()[0].forced);
  EXPECT_FALSE(encoder->Calls()[1].forced);
  auto first = test::ParseChunk(tv.Receive().value());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->header.keyframe);
  EXPECT_EQ(first->header.frameId, 0u);
  EXPECT_EQ(first->payload, (std::vector<uint8_t>{1, 1}));
}

TEST_F(SessionTest, PacesA144HzCaptureToTheFrameRate) {
  StartOrFail();
  for (int i = 0; i < 144; ++i) {
    capture->Push(static_cast<uint8_t>(i));
    now += 1'000'000'000 / 144;
  }
  const SessionStats stats = session->GetStats();
  EXPECT_EQ(stats.captured, 144);
  // About 60: the schedule may start up to half a period behind the first frame.
  EXPECT_GE(stats.encoded, 59);
  EXPECT_LE(stats.encoded, 62);
  now += 1'000'000'000 / 144;
  for (int i = 0; i < 144; ++i) {
    capture->Push(static_cast<uint8_t>(i));
    now += 1'000'000'000 / 144;
  }
  EXPECT_EQ(session->GetStats().captured, 288);
  EXPECT_NEAR(session->GetStats().encoded - stats.encoded, 60, 1) << "steady state";
}

TEST_F(SessionTest, RepeatsAStillScreenTwiceThenWaitsForAChange) {
  StartOrFail();
  // The pictures are 17 ms apart, so all three are encoded, the last at 1034 ms.
  for (uint8_t tag = 1; tag <= 3; ++tag) {
    capture->Push(tag);
    now += 17 * kMs;
  }
  ASSERT_EQ(Encoded(), 3u);
  now += 100 * kMs;  // 117 ms after the last encode: not yet still
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(Encoded(), 3u);
  // At 1191 ms, 157 ms have passed since the last encode, so the session thread repeats.
  now += 40 * kMs;
  ASSERT_TRUE(WaitUntil([&] { return Encoded() == 4; }));
  // This is 151 ms after the first repeat, which moved lastEncodeEnd_.
  now += 151 * kMs;
  ASSERT_TRUE(WaitUntil([&] { return Encoded() == 5; }));
  // The screen is still enough, but repeatCount_ has reached kMaxRepeats.
  now += 500 * kMs;
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Encoded(), 5u) << "two repeats at most";
  EXPECT_EQ(encoder->Calls()[4].tag, 3) << "the last picture is repeated";

  capture->Push(4);  // a change resets the repeats
  // Picture 4 is the sixth encode and resets repeatCount_; 151 ms later its repeat is the seventh.
  now += 151 * kMs;
  ASSERT_TRUE(WaitUntil([&] { return Encoded() == 7; }));
  EXPECT_EQ(encoder->Calls()[6].tag, 4);
}

TEST_F(SessionTest, KeyframeRequestOnAStillScreenReencodesTheLastPicture) {
  // Skipped where the TV's datagrams cannot be told from the host's own.
  REQUIRE_OWN_TV_ADDRESS(tv);
  StartOrFail();
  capture->Push(9);
  ASSERT_TRUE(tv.Receive());
  // The clock stands still, so no repeat can happen: only the request makes a frame.
  tv.Send(BuildKeyframeRequest());
  // The session thread waits 50 ms, then re-encodes the latest picture, tag 9, as a forced
  // keyframe with frameId 1.
  ASSERT_TRUE(WaitUntil([&] { return Encoded() == 2; }));
  EXPECT_TRUE(encoder->Calls()[1].forced);
  EXPECT_EQ(encoder->Calls()[1].tag, 9);
  auto chunk = test::ParseChunk(tv.Receive().value());
  ASSERT_TRUE(chunk);
  EXPECT_TRUE(chunk->header.keyframe);
  EXPECT_EQ(chunk->header.frameId, 1u);
  EXPECT_EQ(session->GetStats().keyframeRequests, 1);
  // The flag was consumed, and with a still clock no repeat follows.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Encoded(), 2u) << "one request, one keyframe";
}

TEST_F(SessionTest, KeyframeRequestIsCarriedByTheNextPacedFrame) {
  REQUIRE_OWN_TV_ADDRESS(tv);
  StartOrFail();
  capture->Push(1);
  tv.Send(BuildKeyframeRequest());
  ASSERT_TRUE(WaitUntil([&] { return session->GetStats().keyframeRequests == 1; }));
  // The request is counted just before the session hears of it; well within its 50 ms delay.
  std::this_thread::sleep_for(10ms);
  now += 17 * kMs;
  // Pacing takes this frame and it consumes the flag, so the session thread finds the flag cleared
  // and encodes nothing more.
  capture->Push(2);
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(Encoded(), 2u) << "served by the captured frame, not again by the session thread";
  EXPECT_TRUE(encoder->Calls()[1].forced);
  EXPECT_EQ(encoder->Calls()[1].tag, 2);
}

TEST_F(SessionTest, AFailedEncodeDropsOnlyThatFrame) {
  StartOrFail();
  capture->Push(1);
  // Frame 2 passes pacing, which advances nextDue_, before its encode fails; frame 3 still meets
  // its schedule.
  encoder->failNext = true;
  now += 17 * kMs;
  capture->Push(2);
  now += 17 * kMs;
  capture->Push(3);
  const SessionStats stats = session->GetStats();
  EXPECT_EQ(stats.captured, 3);
  EXPECT_EQ(stats.encoded, 2);
  EXPECT_EQ(encoder->Calls().back().tag, 3);
}

TEST_F(SessionTest, ReportsStatistics) {
  // Before Start there is no encoder, so the name is empty and the average is 0.
  SessionStats stats = session->GetStats();
  EXPECT_EQ(stats.avgEncodeMs, 0.0);
  EXPECT_EQ(stats.encoder, "");
  StartOrFail();
  // With no encodes yet, the average stays 0 instead of dividing by zero.
  EXPECT_EQ(session->GetStats().avgEncodeMs, 0.0);
  capture->Push(1);
  now += 17 * kMs;
  capture->Push(2);
  stats = session->GetStats();
  EXPECT_EQ(stats.captured, 2);
  EXPECT_EQ(stats.encoded, 2);
  EXPECT_EQ(stats.bytes, 4);
  EXPECT_EQ(stats.resentChunks, 0);
  EXPECT_EQ(stats.encoder, "synthetic");
  EXPECT_GE(stats.avgEncodeMs, 0.0);
}

TEST_F(SessionTest, StopEndsDeliveryAndIsRepeatable) {
  StartOrFail();
  capture->Push(1);
  session->Stop();
  // Stop cleared the capture's callback, so this picture never reaches the session.
  capture->Push(2);
  EXPECT_EQ(Encoded(), 1u);
  session->Stop();
  session.reset();
}

TEST_F(SessionTest, DestructionAloneStopsEverything) {
  StartOrFail();
  capture->Push(1);
  // The destructor's Stop joins the session thread; the test passes if this returns.
  session.reset();
  SUCCEED();
}

}  // namespace
}  // namespace orvan
