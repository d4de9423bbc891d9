// The X11 capture and a whole session on private X servers.
#include "x11_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "h264_test_util.h"
#include "method_channel.h"
#include "native_video_plugin.h"
#include "stream_session.h"
#include "stream_test_tv.h"
#include "test_app_loop.h"
#include "x_server.h"

namespace orvan {
namespace {

using namespace std::chrono_literals;
using test::Rect;
using test::WaitUntil;

// Luma and the two chroma samples of one picture position, as compared by Collector::Near.
struct Yuv {
  int y, u, v;
};

// Collects what the capture delivers: a copy of the last picture and the count.
class Collector {
 public:
  // The callback runs on the capture thread and copies the whole picture under the lock, so the
  // test thread always reads one consistent frame; the Collector must outlive every capture
  // started with this callback.
  FrameCallback Callback() {
    return [this](const Nv12Frame& frame) {
      std::lock_guard guard(lock_);
      ++frames_;
      width_ = frame.width;
      height_ = frame.height;
      // Luma takes lumaStride bytes for every row; NV12 chroma has half as many rows, so 720 luma
      // rows give 360 chroma rows.
      luma_.assign(frame.luma, frame.luma + frame.lumaStride * frame.height);
      chroma_.assign(frame.chroma, frame.chroma + frame.chromaStride * frame.height / 2);
      stride_ = frame.lumaStride;
    };
  }
  int frames() {
    std::lock_guard guard(lock_);
    return frames_;
  }
  std::pair<int, int> size() {
    std::lock_guard guard(lock_);
    return {width_, height_};
  }
  // Chroma is one interleaved U,V pair per 2x2 block, so (1100, 600) reads luma at row 600 byte
  // 1100 and chroma at row 300 bytes 1100 and 1101.
  Yuv At(int x, int y) {
    std::lock_guard guard(lock_);
    const uint8_t* uv = chroma_.data() + (y / 2) * stride_ + (x / 2) * 2;
    return {luma_[y * stride_ + x], uv[0], uv[1]};
  }
  // Stays false until a first picture has arrived, so WaitUntil can poll it; each component may
  // differ by up to 3 from the wanted value.
  bool Near(int x, int y, Yuv want) {
    if (frames() == 0) return false;
    const Yuv got = At(x, y);
    return std::abs(got.y - want.y) <= 3 && std::abs(got.u - want.u) <= 3 &&
           std::abs(got.v - want.v) <= 3;
  }

 private:
  std::mutex lock_;
  int frames_ = 0;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::vector<uint8_t> luma_;
  std::vector<uint8_t> chroma_;
};

constexpr Yuv kRed{63, 102, 240};
constexpr Yuv kBlue{32, 240, 118};
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kBlack{16, 128, 128};

class X11CaptureTest : public ::testing::Test {
 protected:
  // Starts an Xvfb of the given size and points DISPLAY at it for the fixture's lifetime, so
  // EnumerateMonitors and the capture both connect to this server.
  void StartServer(int width, int height) {
    std::string error;
    server = test::XServer::StartXvfb(width, height, error);
    ASSERT_TRUE(server) << error;
    display = std::make_unique<test::ScopedEnv>("DISPLAY", server->display());
  }

  void Fill(Rect rect, uint32_t rgb) {
    std::string error;
    ASSERT_TRUE(server->FillRect(rect, rgb, error)) << error;
  }

  // An empty monitor list fails the test but still returns a default entry, so the caller goes on
  // to Init.
  MonitorEntry Monitor() {
    std::vector<MonitorEntry> monitors = EnumerateMonitors();
    EXPECT_FALSE(monitors.empty());
    return monitors.empty() ? MonitorEntry{} : monitors[0];
  }

  std::unique_ptr<test::XServer> server;
  std::unique_ptr<test::ScopedEnv> display;
  Collector collector;
};

// Left half red, right half blue at 1920x1080; scaled by 2/3 into 1280x720 the border lands at x
// 640, so (200, 100) must be red and (1100, 600) blue.
TEST_F(X11CaptureTest, ScalesTheMonitorIntoTheOutputSize) {
  StartServer(1920, 1080);
  Fill({0, 0, 960, 1080}, 0xFF0000);
  Fill({960, 0, 960, 1080}, 0x0000FF);
  X11Capture capture;
  std::string error;
  ASSERT_TRUE(capture.Init(Monitor(), 1280, 720, error)) << error;
  EXPECT_FALSE(capture.LatestFrame()) << "nothing before the first picture";
  ASSERT_TRUE(capture.Start(collector.Callback(), error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return collector.Near(200, 100, kRed); }));
  EXPECT_EQ(collector.size(), std::make_pair(1280, 720));
  EXPECT_TRUE(collector.Near(1100, 600, kBlue));
  std::shared_ptr<const Nv12Frame> latest = capture.LatestFrame();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->width, 1280);
  EXPECT_GT(latest->captureNs, 0);
}

// Once the first picture is in, a still white screen must give no more; the 100 ms pause lets
// pictures already under way land before the count is taken, and after Stop a further change must
// not reach the callback.
TEST_F(X11CaptureTest, ReadsTheScreenOnlyWhenItChanges) {
  StartServer(1280, 720);
  Fill({0, 0, 1280, 720}, 0xFFFFFF);
  X11Capture capture;
  std::string error;
  ASSERT_TRUE(capture.Init(Monitor(), 1280, 720, error)) << error;
  ASSERT_TRUE(capture.Start(collector.Callback(), error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return collector.Near(100, 100, kWhite); }));
  std::this_thread::sleep_for(100ms);
  const int settled = collector.frames();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(collector.frames(), settled) << "a still screen gives no pictures";
  Fill({0, 0, 200, 200}, 0x0000FF);
  ASSERT_TRUE(WaitUntil([&] { return collector.Near(100, 100, kBlue); }));
  capture.Stop();
  const int stopped = collector.frames();
  Fill({0, 0, 200, 200}, 0xFF0000);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(collector.frames(), stopped) << "no callback after Stop";
}

// The screen flips between black and white every 3 ms for one second, so a change is pending
// almost all the time; the limit of 10 set before Start bounds the pictures, and at least one must
// still arrive.
TEST_F(X11CaptureTest, NeverReadsFasterThanTheSessionNeeds) {
  StartServer(640, 480);
  X11Capture capture;
  std::string error;
  ASSERT_TRUE(capture.Init(Monitor(), 640, 480, error)) << error;
  EXPECT_GE(capture.refreshHz(), 1.0);
  capture.LimitFrameRate(10);
  ASSERT_TRUE(capture.Start(collector.Callback(), error)) << error;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() - begin < 1s; ++i) {
    Fill({0, 0, 640, 480}, (i % 2) ? 0xFFFFFF : 0x000000);
    std::this_thread::sleep_for(3ms);
  }
  capture.Stop();
  EXPECT_LE(collector.frames(), 12) << "10 per second at most, the first at once";
  EXPECT_GE(collector.frames(), 1);
}

// Changing the mode needs Xorg with the dummy driver and xrandr, so the test is skipped when that
// server cannot start.
TEST(X11CaptureModes, AModeChangeKeepsTheOutputSize) {
  std::string error;
  auto server = test::XServer::StartXorgDummy(1, error);
  if (!server) GTEST_SKIP() << "Xorg with the dummy driver is not available: " << error;
  test::ScopedEnv display("DISPLAY", server->display());
  std::vector<MonitorEntry> monitors = EnumerateMonitors();
  ASSERT_FALSE(monitors.empty());
  ASSERT_TRUE(server->FillRect({0, 0, 1920, 1080}, 0xFFFFFF, error)) << error;
  Collector collector;
  X11Capture capture;
  ASSERT_TRUE(capture.Init(monitors[0], 1920, 1080, error)) << error;
  ASSERT_TRUE(capture.Start(collector.Callback(), error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return collector.Near(100, 540, kWhite); }));
  ASSERT_TRUE(server->Xrandr({"--output", "DUMMY0", "--mode", "1280x1024"}, error)) << error;
  ASSERT_TRUE(server->FillRect({0, 0, 1280, 1024}, 0xFFFFFF, error)) << error;
  // 1280x1024 in 1920x1080: scaled to 1350x1080, black bars of 284 on both sides.
  ASSERT_TRUE(WaitUntil([&] { return collector.Near(100, 540, kBlack); }, 5000ms));
  EXPECT_EQ(collector.size(), std::make_pair(1920, 1080));
  // The scaled picture spans about x 285 to 1635, so both the centre and x 400 lie inside it,
  // while x 100 and x 1800 lie in the bars.
  EXPECT_TRUE(collector.Near(960, 540, kWhite) || collector.Near(400, 540, kWhite));
  EXPECT_TRUE(collector.Near(1800, 540, kBlack));
}

// Every chunk of the first frames, joined into access units.
std::vector<std::vector<uint8_t>> ReceiveFrames(test::TestTv& tv, size_t count) {
  // Chunks are kept per frame id and chunk index; the inner std::map keeps indices sorted, so
  // joining its payloads rebuilds the access unit in order, and a repeated chunk overwrites its
  // own index instead of counting twice.
  std::map<uint32_t, std::map<uint16_t, std::vector<uint8_t>>> chunks;
  std::map<uint32_t, uint16_t> counts;
  std::vector<std::vector<uint8_t>> frames;
  // Frames are emitted strictly in id order from 0: a complete frame waits until every earlier one
  // is complete. A 3 s silence ends the loop with whatever was joined so far.
  for (uint32_t id = 0; frames.size() < count;) {
    auto datagram = tv.Receive(3000ms);
    if (!datagram) break;
    auto chunk = test::ParseChunk(*datagram);
    if (!chunk) continue;
    chunks[chunk->header.frameId][chunk->header.chunkIndex] = chunk->payload;
    counts[chunk->header.frameId] = chunk->header.chunkCount;
    // The chunkCount last seen for a frame decides when it is complete.
    while (counts.count(id) && chunks[id].size() == counts[id]) {
      std::vector<uint8_t> unit;
      for (auto& [index, payload] : chunks[id])
        unit.insert(unit.end(), payload.begin(), payload.end());
      frames.push_back(std::move(unit));
      ++id;
    }
  }
  return frames;
}

// A blue 1920x1080 screen with a red top-left quarter; capped at 1280x720 the session scales by
// 2/3, so the red quarter covers x 0-639, y 0-359 of the output.
TEST_F(X11CaptureTest, SessionStreamsTheScreenAsDecodableH264) {
  StartServer(1920, 1080);
  Fill({0, 0, 1920, 1080}, 0x0000FF);
  Fill({0, 0, 960, 540}, 0xFF0000);
  test::TestTv tv;
  test::ScopedEnv encoder("ORVAN_ENCODER", "x264");
  StreamSession session;
  SessionConfig config;
  config.host = test::kTvAddress;
  config.port = tv.port();
  config.maxWidth = 1280;
  config.maxHeight = 720;
  int32_t width = 0, height = 0;
  std::string error;
  ASSERT_TRUE(session.Start(config, width, height, error)) << error;
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(1280, 720));
  // A change after the start gives a second frame besides the first keyframe.
  Fill({1500, 900, 100, 100}, 0xFFFFFF);
  std::vector<std::vector<uint8_t>> frames = ReceiveFrames(tv, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(test::NalTypes(frames[0])[0], 7) << "the first frame starts with its SPS";
  test::H264Decoder decoder;
  for (const auto& frame : frames) ASSERT_TRUE(decoder.Decode(frame));
  // The decoder's last picture is the second frame. Only luma is compared, within 4: (100, 100)
  // lies in the red quarter, and (1200, 600) lies in blue outside the white square, which scales
  // to x 1000-1066, y 600-666.
  const AVFrame* picture = decoder.frame();
  EXPECT_EQ(picture->width, 1280);
  EXPECT_NEAR(picture->data[0][100 * picture->linesize[0] + 100], kRed.y, 4);
  EXPECT_NEAR(picture->data[0][600 * picture->linesize[0] + 1200], kBlue.y, 4);
  const SessionStats stats = session.GetStats();
  EXPECT_EQ(stats.encoder, "x264");
  EXPECT_GE(stats.encoded, 2);
  EXPECT_GT(stats.bytes, 0);
}

// "start", "stats" and "stop" of the native video channel run a real session.
TEST_F(X11CaptureTest, ChannelStartsReportsAndStopsASession) {
  StartServer(1280, 720);
  test::TempDir runtime;
  test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
  test::ScopedEnv encoder("ORVAN_ENCODER", "x264");
  test::TestTv tv;
  TestAppLoop loop;
  Messenger messenger(loop.Poster());
  MethodChannel channel(messenger, "orvan/native_video");
  RegisterNativeVideoPlugin(messenger);
  // Invokes a method and runs the app loop until its reply arrives, for at most 30 s; without a
  // reply the test fails and the call yields a TIMEOUT error reply, so later checks fail instead
  // of hanging.
  auto call = [&](const std::string& method, EncodableValue argument = {}) {
    std::optional<MethodReply> reply;
    channel.InvokeMethod(method, std::move(argument), [&](MethodReply r) { reply = r; });
    EXPECT_TRUE(loop.RunUntil([&] { return reply.has_value(); }, std::chrono::seconds(30)));
    return reply.value_or(MethodReply::Error("TIMEOUT", method));
  };
  // 640x360 is asked for on a 1280x720 screen, so the reply reports exactly that size.
  MethodReply started = call("start", EncodableMap{{"host", test::kTvAddress},
                                                   {"port", int32_t{tv.port()}},
                                                   {"maxWidth", int32_t{640}},
                                                   {"maxHeight", int32_t{360}}});
  ASSERT_TRUE(started.IsSuccess()) << started.code << ": " << started.message;
  const auto* size = started.value.Get<EncodableMap>();
  ASSERT_TRUE(size);
  EXPECT_EQ(MapInt32(*size, "width"), 640);
  EXPECT_EQ(MapInt32(*size, "height"), 360);
  // A first datagram is awaited before the stats, so at least one frame has been captured, encoded
  // and sent.
  ASSERT_TRUE(tv.Receive(5000ms)) << "the first keyframe reaches the TV";
  MethodReply stats = call("stats");
  const auto* map = stats.value.Get<EncodableMap>();
  ASSERT_TRUE(map);
  EXPECT_GE(MapInt64(*map, "encoded").value_or(0), 1);
  EXPECT_GE(MapInt64(*map, "captured").value_or(0), 1);
  EXPECT_GT(MapInt64(*map, "bytes").value_or(0), 0);
  EXPECT_EQ(MapInt64(*map, "resentChunks"), 0);
  EXPECT_EQ(MapInt64(*map, "keyframeRequests"), 0);
  EXPECT_TRUE(MapDouble(*map, "avgEncodeMs").has_value());
  EXPECT_EQ(MapString(*map, "encoder"), "x264");
  EXPECT_TRUE(call("stop").value.IsNull());
  EXPECT_TRUE(call("stats").value.IsNull()) << "no session after stop";
  UnregisterNativeVideoPlugin();
}

}  // namespace
}  // namespace orvan
