// Stream control, resolution policy and thumbnails of the session, against a fake native
// side on the real messenger and a real TV WebSocket on loopback.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#include "app_poster.h"
#include "host_server.h"
#include "host_test_support.h"

namespace orvan {
namespace {

using testing::FakeMonitor;
using testing::pumpFor;
using testing::pumpUntil;
using testing::runTask;
using testing::TvClient;

// Lists two screens, the first with an empty name and the second named "Right"; the last test
// shows the empty name shown as "Screen 1".
class FakeWebRtc : public WebRtcLibrary {
 public:
  // Returns the list as it is at call time, so a test that clears the list changes what the host
  // sees from then on.
  QCoro::Task<QList<ScreenSource>> screenSources() override { co_return sources; }
  QList<ScreenSource> sources{{"screen:0", ""}, {"screen:1", "Right"}};
};

class HostStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureApp(); }

  void SetUp() override {
    // Three monitors: native:0 is 2560x1440 (16:9), native:1 is 1920x1200 (16:10) and native:2 is
    // exactly 1920x1080, which the resolution tests rely on.
    native.setMonitors({{2560, 1440, true, 0, 0, "ACME VIEWPRO 27"},
                        {1920, 1200, false, 2560, 0, ""},
                        {1920, 1080, false, 4480, 0, ""}});
    auto outcome = runTask(host.start());
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    // Let the first thumbnail refresh finish so that it does not mix with what a test does.
    ASSERT_TRUE(pumpUntil([&] { return host.thumbnails().size() == 3; }));
    // Leaves time for the thumbs message of that refresh to be processed before the test starts.
    pumpFor(30);
  }

  void TearDown() override {
    // Unlike the other fixture, this one shuts down unconditionally; a failed start in SetUp has
    // already failed the test.
    runTask(host.shutdown());
    pumpFor(20);
  }

  std::unique_ptr<TvClient> tvWithScreen(int width, int height) {
    auto tv = std::make_unique<TvClient>();
    EXPECT_TRUE(tv->open());
    tv->send({{"type", "hello"}, {"screenWidth", width}, {"screenHeight", height}});
    EXPECT_TRUE(tv->next("displays").has_value());
    // Lets the thumbs that follow displays arrive, then drops every reply and native call so a
    // test sees only what its own actions cause.
    pumpFor(30);
    tv->takeAll();
    native.clearCalls();
    return tv;
  }

  // Starts `id` from the TV and returns the video message.
  QJsonObject startFromTv(TvClient& tv, const QString& id) {
    tv.send({{"type", "start"}, {"displayId", id}});
    // The long timeout covers a start that changes a monitor's mode and waits for it to settle
    // before starting.
    auto video = tv.next("video", 5000);
    EXPECT_TRUE(video.has_value()) << id.toStdString();
    return video.value_or(QJsonObject());
  }

  EncodableMap lastArgs(const std::string& method) {
    const auto calls = native.calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      // Searches from the end, so the most recent call of that method wins.
      if (it->method == method) return *it->arguments.Get<EncodableMap>();
    }
    ADD_FAILURE() << "no call of " << method;
    // Records a failure and returns an empty map when the method was never called, so the caller's
    // lookups fail without crashing.
    return {};
  }

  // Native calls of the resolution policy, in order.
  std::vector<std::string> modeCalls() {
    // Turns mode changes, restores and starts into short strings such as "set 1 1920x1080",
    // "restore 1" and "start 1", so their order can be compared as one vector; other calls are
    // skipped.
    std::vector<std::string> out;
    for (const auto& call : native.calls()) {
      if (call.method == "setResolution") {
        const auto& a = *call.arguments.Get<EncodableMap>();
        out.push_back("set " + std::to_string(*MapInt32(a, "monitor")) + " " +
                      std::to_string(*MapInt32(a, "width")) + "x" +
                      std::to_string(*MapInt32(a, "height")));
      } else if (call.method == "restoreResolution") {
        out.push_back("restore " + std::to_string(*call.arguments.Get<int32_t>()));
      } else if (call.method == "start") {
        out.push_back("start " + std::to_string(*MapInt32(*call.arguments.Get<EncodableMap>(), "monitor")));
      }
    }
    return out;
  }

  Messenger messenger{makeQtAppPoster(QCoreApplication::instance())};
  testing::FakeNative native{messenger};
  FakeWebRtc webrtc;
  // Unlike the signalling tests, the host gets a WebRTC library, so a failed native start can fall
  // back to a screen source.
  HostServer host{messenger, &webrtc};
};

struct EncoderCase {
  int tvWidth, tvHeight;
  int maxWidth, maxHeight, bitrate, preset;
};

TEST_F(HostStreamTest, EncoderSettingsFollowTheTvScreen) {
  // Read row by row: TVs up to 1920x1080 get 20000 kbps at preset 7 and larger ones 50000 at
  // preset 3; 1024x600 is raised to 1280x720, 7680x4320 is capped to 3840x2160, and the 2560x1080
  // ultrawide passes unchanged.
  const EncoderCase cases[] = {
      {1920, 1080, 1920, 1080, 20000, 7},
      {3840, 2160, 3840, 2160, 50000, 3},
      {1280, 720, 1280, 720, 20000, 7},
      {1024, 600, 1280, 720, 20000, 7},
      {7680, 4320, 3840, 2160, 50000, 3},
      {2560, 1080, 2560, 1080, 50000, 3},
  };
  for (const auto& c : cases) {
    auto tv = tvWithScreen(c.tvWidth, c.tvHeight);
    // The limits follow the TV, not the monitor: the same 1920x1080 monitor is streamed with a
    // 3840 maximum width to a 4K TV.
    QJsonObject video = startFromTv(*tv, "native:2");
    EncodableMap args = lastArgs("start");
    EXPECT_EQ(MapInt32(args, "maxWidth"), c.maxWidth) << c.tvWidth;
    EXPECT_EQ(MapInt32(args, "maxHeight"), c.maxHeight) << c.tvWidth;
    EXPECT_EQ(MapInt32(args, "fps"), 60);
    EXPECT_EQ(MapInt32(args, "bitrateKbps"), c.bitrate) << c.tvWidth;
    EXPECT_EQ(MapInt32(args, "preset"), c.preset) << c.tvWidth;
    EXPECT_EQ(MapInt32(args, "port"), 47804);
    // The stream goes to the TV's address, on video port 47804, at 60 fps in every case.
    EXPECT_EQ(MapString(args, "host"), "127.0.0.1");
    EXPECT_EQ(video.value("width").toInt(), c.maxWidth);
  }
}

TEST_F(HostStreamTest, NativeStartSendsVideoThenAudioWithGrowingEpochs) {
  auto tv = tvWithScreen(1920, 1080);
  tv->send({{"type", "start"}, {"displayId", "native:2"}});
  ASSERT_TRUE(tv->next("audio").has_value());
  tv->takeAll();
  tv->send({{"type", "start"}, {"displayId", "native:2"}});
  // The first audio was taken with takeAll, so exactly one audio in the buffer means the second
  // start has sent both of its messages.
  ASSERT_TRUE(pumpUntil([&] {
    int audios = 0;
    for (const auto& m : tv->received) audios += m.value("type") == "audio";
    return audios == 1;
  }));
  const QList<QJsonObject> second = tv->takeAll();
  ASSERT_GE(second.size(), 2);
  EXPECT_EQ(second[0].value("type").toString(), "video");
  // Each start increments the epoch, even one that restarts the same display: the first was 1,
  // this one is 2.
  EXPECT_EQ(second[0].value("epoch").toInt(), 2);
  EXPECT_EQ(second[0].value("mode").toString(), "native");
  EXPECT_EQ(second[0].value("port").toInt(), 47804);
  EXPECT_EQ(second[1].value("type").toString(), "audio");
  EXPECT_EQ(second[1].value("mode").toString(), "pcm");
  EXPECT_EQ(second[1].value("port").toInt(), 47803);
  EXPECT_EQ(host.status(), HostStatus::streaming);
  EXPECT_EQ(host.currentDisplayId(), QString("native:2"));
  EXPECT_EQ(host.videoMode(), QString("native"));
}

TEST_F(HostStreamTest, AudioFailureStreamsWithoutSound) {
  native.failAudio("no default output");
  auto tv = tvWithScreen(1920, 1080);
  startFromTv(*tv, "native:2");
  auto audio = tv->next("audio");
  ASSERT_TRUE(audio.has_value());
  // An audio failure is reported as audio mode "none" and the video keeps streaming.
  EXPECT_EQ(audio->value("mode").toString(), "none");
  EXPECT_EQ(host.status(), HostStatus::streaming);
}

TEST_F(HostStreamTest, MalformedNativeIdFailsWithoutTouchingTheRunningStream) {
  auto tv = tvWithScreen(1920, 1080);
  startFromTv(*tv, "native:2");
  ASSERT_TRUE(tv->next("audio").has_value());
  native.clearCalls();
  tv->send({{"type", "start"}, {"displayId", "native:two"}});
  auto error = tv->next("error");
  ASSERT_TRUE(error.has_value());
  // The malformed id is refused before any native call, so the running stream keeps its display
  // and its epoch of 1.
  EXPECT_TRUE(native.methods().empty());
  EXPECT_EQ(host.currentDisplayId(), QString("native:2"));
  EXPECT_EQ(host.streamEpoch(), 1);
}

TEST_F(HostStreamTest, FailedNativeStartFallsBackToTheWebRtcSourceAtThatPosition) {
  auto tv = tvWithScreen(1920, 1080);
  // No monitor has index 7, so the native start fails and the host falls back to the WebRTC source
  // at the same position.
  QJsonObject video = startFromTv(*tv, "native:7");  // beyond the monitors
  EXPECT_EQ(video.value("mode").toString(), "webrtc");
  EXPECT_EQ(video.value("displayId").toString(), "native:7");
  // The fallback video message keeps the requested display id and carries no port, unlike a native
  // one.
  EXPECT_FALSE(video.contains("port"));
  // The WebRTC half of the host is not built yet, so the fallback itself fails.
  auto error = tv->next("error");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(host.status(), HostStatus::error);
  EXPECT_EQ(host.videoMode(), QString("webrtc"));
}

TEST_F(HostStreamTest, EmptyWebRtcListDoesNotStopANativeStart) {
  // With no WebRTC sources the first native start still succeeds, because the source list matters
  // only once a native start fails.
  webrtc.sources.clear();
  auto tv = tvWithScreen(1920, 1080);
  QJsonObject video = startFromTv(*tv, "native:0");
  EXPECT_EQ(video.value("mode").toString(), "native");
  EXPECT_TRUE(tv->next("audio").has_value());
  native.failStart("encoder busy");
  tv->send({{"type", "start"}, {"displayId", "native:0"}});
  auto error = tv->next("error");
  ASSERT_TRUE(error.has_value());
  // Once the native start fails too, there is no source to fall back to, and the TV gets this
  // message.
  EXPECT_EQ(error->value("message").toString(), "no screen is available to stream");
}

TEST_F(HostStreamTest, StopFromTheTvAnswersWithThumbs) {
  auto tv = tvWithScreen(1920, 1080);
  startFromTv(*tv, "native:2");
  ASSERT_TRUE(tv->next("audio").has_value());
  ASSERT_TRUE(pumpUntil([&] { return !host.thumbnails().isEmpty(); }));
  tv->takeAll();
  tv->send({{"type", "stop"}});
  // The TV's stop is answered with fresh thumbnails rather than an echoed stop, after both the
  // video and the audio were stopped natively.
  ASSERT_TRUE(tv->next("thumbs").has_value());
  EXPECT_EQ(host.status(), HostStatus::tvConnected);
  EXPECT_FALSE(host.currentDisplayId().has_value());
  const auto methods = native.methods();
  EXPECT_NE(std::find(methods.begin(), methods.end(), "stop"), methods.end());
  EXPECT_NE(std::find(methods.begin(), methods.end(), "stopAudio"), methods.end());
  for (const auto& m : tv->takeAll()) EXPECT_NE(m.value("type").toString(), "stop");
}

TEST_F(HostStreamTest, StopFromThePcTellsTheTvFirstAndDoesNothingWhenIdle) {
  auto tv = tvWithScreen(1920, 1080);
  ASSERT_TRUE(runTask(host.stopFromPc()).done);
  pumpFor(50);
  // Stopping from the PC while nothing streams sends the TV nothing at all.
  EXPECT_TRUE(tv->takeAll().isEmpty());

  startFromTv(*tv, "native:2");
  ASSERT_TRUE(tv->next("audio").has_value());
  ASSERT_TRUE(pumpUntil([&] { return !host.thumbnails().isEmpty(); }));
  tv->takeAll();
  ASSERT_TRUE(runTask(host.stopFromPc()).done);
  ASSERT_TRUE(pumpUntil([&] { return tv->received.size() >= 2; }));
  // When a stream runs, the TV hears stop before the thumbnails that follow it.
  EXPECT_EQ(tv->received[0].value("type").toString(), "stop");
  EXPECT_EQ(tv->received[1].value("type").toString(), "thumbs");
  EXPECT_EQ(host.status(), HostStatus::tvConnected);
}

TEST_F(HostStreamTest, SwitchDisplayIgnoresTheCurrentDisplayAndClicksDuringASwitch) {
  auto tv = tvWithScreen(1920, 1080);
  ASSERT_TRUE(runTask(host.switchDisplay("native:2")).done);
  EXPECT_EQ(host.currentDisplayId(), QString("native:2"));
  EXPECT_EQ(host.streamEpoch(), 1);
  ASSERT_TRUE(runTask(host.switchDisplay("native:2")).done);
  // Switching to the display already shown starts nothing, so the epoch stays at 1.
  EXPECT_EQ(host.streamEpoch(), 1);

  bool firstDone = false;
  auto first = [&]() -> QCoro::Task<> {
    co_await host.switchDisplay("native:0");
    firstDone = true;
  };
  // Runs the switch until its first wait, which leaves the host in the switching state.
  first();
  EXPECT_TRUE(host.switching());
  // A switch asked for while another is in progress returns at once and is dropped: the first
  // switch wins and raises the epoch only to 2.
  ASSERT_TRUE(runTask(host.switchDisplay("native:1")).done);  // ignored while switching
  ASSERT_TRUE(pumpUntil([&] { return firstDone; }));
  EXPECT_EQ(host.currentDisplayId(), QString("native:0"));
  EXPECT_EQ(host.streamEpoch(), 2);
}

TEST_F(HostStreamTest, OverlappingStartsLetTheLaterOneWin) {
  auto tv = tvWithScreen(1920, 1080);
  // Three starts sent back to back; starts and stops are serialised, and a start with a newer one
  // waiting behind it gives way.
  tv->send({{"type", "start"}, {"displayId", "native:0"}});
  tv->send({{"type", "start"}, {"displayId", "native:1"}});
  tv->send({{"type", "start"}, {"displayId", "native:2"}});
  ASSERT_TRUE(pumpUntil([&] { return host.currentDisplayId() == QString("native:2") &&
                                     host.status() == HostStatus::streaming; }));
  pumpFor(200);
  int starts = 0, stops = 0;
  for (const auto& m : native.methods()) {
    starts += m == "start";
    stops += m == "stop";
  }
  // Every native stream but the last was stopped: nothing leaks.
  EXPECT_EQ(starts, stops + 1);
  EXPECT_EQ(host.currentDisplayId(), QString("native:2"));
}

TEST_F(HostStreamTest, FourKTvKeepsA16by9MonitorAndSwitchesA16by10One) {
  auto tv = tvWithScreen(3840, 2160);
  // A 2560x1440 monitor is already 16:9, so a 4K TV streams it in its own mode without a mode
  // change.
  startFromTv(*tv, "native:0");  // 2560x1440
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"start 0"}));
  native.clearCalls();
  startFromTv(*tv, "native:1");  // 1920x1200
  ASSERT_TRUE(tv->next("audio").has_value());
  // The 16:10 monitor is switched to 1920x1080 before the stream starts, and the host remembers it
  // as the changed monitor.
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"set 1 1920x1080", "start 1"}));
  EXPECT_EQ(host.changedMonitor(), 1);
  native.clearCalls();
  tv->send({{"type", "stop"}});
  ASSERT_TRUE(pumpUntil([&] { return !modeCalls().empty(); }));
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"restore 1"}));
  EXPECT_FALSE(host.changedMonitor().has_value());
  // Stopping restores the changed monitor to its own 1920x1200 mode and forgets it.
  EXPECT_EQ(native.monitorSize(1), std::make_pair(1920, 1200));
}

TEST_F(HostStreamTest, FullHdMonitorNeedsNoChangeAndNoSettleWait) {
  auto tv = tvWithScreen(1920, 1080);
  QElapsedTimer timer;
  timer.start();
  startFromTv(*tv, "native:2");
  // The mode is set even for a monitor already at 1920x1080, but since that changes nothing, no
  // monitor is recorded as changed and the start skips the 800 ms settle wait.
  EXPECT_LT(timer.elapsed(), 800);
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"set 2 1920x1080", "start 2"}));
  EXPECT_FALSE(host.changedMonitor().has_value());
}

TEST_F(HostStreamTest, UserChoiceWhileStreamingRestartsWithoutPassingThroughTheOwnMode) {
  auto tv = tvWithScreen(1920, 1080);
  startFromTv(*tv, "native:0");
  ASSERT_TRUE(tv->next("audio").has_value());
  native.clearCalls();
  ASSERT_TRUE(runTask(host.setStreamResolution(QSize(1600, 900))).done);
  auto video = tv->next("video");
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(video->value("epoch").toInt(), 2);
  // A user choice made while streaming restarts the stream (epoch 2) and sets the new mode
  // directly, without restoring the monitor's own mode first.
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"set 0 1600x900", "start 0"}));
  EXPECT_EQ(native.monitorSize(0), std::make_pair(1600, 900));
  EXPECT_TRUE(host.resolutionPicked());

  native.clearCalls();
  ASSERT_TRUE(runTask(host.setStreamResolution(std::nullopt)).done);  // keep the PC's mode
  ASSERT_TRUE(tv->next("video").has_value());
  // Choosing to keep the PC's mode restores the monitor before the restart, bringing it back to
  // 2560x1440.
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"restore 0", "start 0"}));
  EXPECT_EQ(native.monitorSize(0), std::make_pair(2560, 1440));
}

TEST_F(HostStreamTest, MovingToAnotherMonitorRestoresTheFirstBeforeTheSecond) {
  auto tv = tvWithScreen(1920, 1080);
  startFromTv(*tv, "native:0");
  ASSERT_TRUE(tv->next("audio").has_value());
  EXPECT_EQ(host.changedMonitor(), 0);
  native.clearCalls();
  startFromTv(*tv, "native:1");
  // Moving the stream to another monitor restores the changed one before the new monitor's mode is
  // set.
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"restore 0", "set 1 1920x1080", "start 1"}));
}

TEST_F(HostStreamTest, AspectIsMeasuredBeforeTheHostChangedTheMode) {
  auto tv = tvWithScreen(3840, 2160);
  startFromTv(*tv, "native:1");  // 16:10 → switched to 1920x1080 (16:9)
  ASSERT_TRUE(tv->next("audio").has_value());
  native.clearCalls();
  // The aspect stored when monitor 1 was first measured at 16:10 is used again, so the host's own
  // 16:9 mode does not count as native: the mode is set again and nothing is restored.
  startFromTv(*tv, "native:1");  // still treated as 16:10: stays switched, no restore
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"set 1 1920x1080", "start 1"}));
  EXPECT_EQ(host.changedMonitor(), 1);
  EXPECT_EQ(host.streamResolution(), QSize(1920, 1080));
}

TEST_F(HostStreamTest, ThumbnailsOfAVanishedMonitorStay) {
  ASSERT_TRUE(pumpUntil([&] { return host.thumbnails().size() == 3; }));
  // Monitors 1 and 2 vanish from the list; a refresh replaces only what it captured, so their old
  // thumbnails remain.
  native.setMonitors({{2560, 1440, true, 0, 0, ""}});
  ASSERT_TRUE(runTask(host.refreshThumbnails()).done);
  EXPECT_EQ(host.thumbnails().size(), 3);
  EXPECT_TRUE(host.thumbnails().contains("native:2"));
}

TEST_F(HostStreamTest, RefreshesNeverOverlap) {
  ASSERT_TRUE(pumpUntil([&] { return !host.thumbnails().isEmpty(); }));
  native.clearCalls();
  bool done = false;
  auto first = [&]() -> QCoro::Task<> {
    co_await host.refreshThumbnails();
    done = true;
  };
  first();
  // A refresh asked for while another runs returns at once, so only one monitor list is requested.
  ASSERT_TRUE(runTask(host.refreshThumbnails()).done);  // returns at once: one is running
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  int lists = 0;
  for (const auto& m : native.methods()) lists += m == "listMonitors";
  EXPECT_EQ(lists, 1);
}

TEST_F(HostStreamTest, WithoutTheNativePipelineDisplaysComeFromWebRtcWithoutThumbs) {
  // The fixture host must release its ports before a second host can bind them.
  runTask(host.shutdown());
  native.setAvailable(false);
  HostServer plain(messenger, &webrtc);
  ASSERT_FALSE(runTask(plain.start()).error.has_value());
  TvClient tv;
  ASSERT_TRUE(tv.open());
  tv.send({{"type", "hello"}});
  auto displays = tv.next("displays");
  ASSERT_TRUE(displays.has_value());
  const QJsonArray list = displays->value("displays").toArray();
  ASSERT_EQ(list.size(), 2);
  // Without the native pipeline the list comes from the WebRTC sources: an unnamed source is shown
  // by its position as "Screen 1", a named one keeps its name, and no position is given.
  EXPECT_EQ(list[0].toObject().value("name").toString(), "Screen 1");
  EXPECT_EQ(list[1].toObject().value("name").toString(), "Right");
  EXPECT_FALSE(list[0].toObject().contains("x"));
  pumpFor(300);
  // Nothing to capture thumbnails from, so none arrive within 300 ms.
  EXPECT_FALSE(tv.next("thumbs", 10).has_value());
  runTask(plain.shutdown());
}

}  // namespace
}  // namespace orvan
