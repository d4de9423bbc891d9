// Monitors, names, thumbnails and the "orvan/native_video" channel on a private Xvfb.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>

#include "display_modes.h"
#include "method_channel.h"
#include "monitors.h"
#include "native_video_plugin.h"
#include "test_app_loop.h"
#include "thumbnails.h"
#include "x_server.h"

namespace orvan {
namespace {

using test::Rect;
using test::ScopedEnv;
using test::TempDir;
using test::XServer;

// Colours are 0xRRGGBB, the same layout RgbAt returns.
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;

// Pixels are BGRX, four bytes each, in rows with no padding. RgbAt rebuilds 0xRRGGBB from bytes 2,
// 1 and 0; pixel (1, 0) starts at byte 4.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  uint32_t RgbAt(int x, int y) const {
    const uint8_t* p =
        &bgra[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
};

// The header is read first to size the buffer. A pitch of 0 means rows of width * 4 bytes, and the
// handle is destroyed on every path.
bool DecodeJpeg(const std::vector<uint8_t>& jpeg, Decoded& out) {
  tjhandle d = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling,
                                &colorspace) == 0;
  if (ok) {
    out.bgra.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
    ok = tjDecompress2(d, jpeg.data(), jpeg.size(), out.bgra.data(), out.width, 0, out.height,
                       TJPF_BGRX, 0) == 0;
  }
  tjDestroy(d);
  return ok;
}

// Close enough for a colour that went through scaling and JPEG.
::testing::AssertionResult ColourNear(uint32_t actual, uint32_t expected) {
  // Each of the three channels may differ by at most 24 levels.
  for (int shift : {0, 8, 16}) {
    int a = static_cast<int>((actual >> shift) & 0xFF);
    int e = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - e) > 24) {
      return ::testing::AssertionFailure()
             << std::hex << "colour 0x" << actual << " is not near 0x" << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

// Builds a 128-byte EDID base block with the standard header and one name descriptor at byte 54.
// The name is padded with spaces to 13 bytes and ended with a newline, so it must stay under 13
// characters. The last byte makes the block sum to 0 mod 256: if the first 127 bytes sum to 0x37,
// it is 0xC9.
std::vector<uint8_t> EdidNamed(const std::string& name) {
  std::vector<uint8_t> edid(128, 0);
  const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(edid.data(), header, sizeof(header));
  edid[54 + 3] = 0xFC;
  std::memset(&edid[54 + 5], ' ', 13);
  std::memcpy(&edid[54 + 5], name.data(), name.size());
  edid[54 + 5 + name.size()] = '\n';
  uint8_t sum = 0;
  for (size_t i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + edid[i]);
  edid[127] = static_cast<uint8_t>(0x100 - sum);
  return edid;
}

// Each test starts its own Xvfb. DISPLAY is set only after the server exists, hence the pointer,
// and XDG_RUNTIME_DIR points at a per-test directory.
class X11Test : public ::testing::Test {
 protected:
  // A 3840x1080 screen; the test adds its monitors.
  void StartServer(int width = 3840, int height = 1080) {
    std::string error;
    server_ = XServer::StartXvfb(width, height, error);
    ASSERT_TRUE(server_) << error;
    display_env_ = std::make_unique<ScopedEnv>("DISPLAY", server_->display());
  }

  // LEFT at 0 and, primary, RIGHT at 1920 (which takes over the "screen" output).
  void AddTwoMonitors() {
    std::string error;
    // RIGHT is primary and takes the screen's existing "screen" output, while LEFT gets none.
    ASSERT_TRUE(server_->AddMonitor("LEFT", {0, 0, 1920, 1080}, false, error)) << error;
    ASSERT_TRUE(server_->AddMonitor("RIGHT", {1920, 0, 1920, 1080}, true, error, "screen"))
        << error;
  }

  void Fill(Rect rect, uint32_t rgb) {
    std::string error;
    ASSERT_TRUE(server_->FillRect(rect, rgb, error)) << error;
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<ScopedEnv> display_env_;
  TempDir runtime_dir_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_dir_.path()};
};

// An Xvfb with no added monitors exposes one monitor, named after its "screen" output.
TEST_F(X11Test, OneMonitorIsPrimaryIndexZero) {
  StartServer(1920, 1080);
  std::vector<MonitorEntry> monitors = EnumerateMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].deviceName, L"screen");
  EXPECT_EQ(monitors[0].width, 1920);
  EXPECT_EQ(monitors[0].height, 1080);
  EXPECT_EQ(monitors[0].left, 0);
  EXPECT_EQ(monitors[0].top, 0);
}

// RIGHT comes first as the primary even though LEFT is further left; LEFT follows as index 1.
TEST_F(X11Test, PrimaryFirstThenLeftToRight) {
  StartServer();
  AddTwoMonitors();
  std::vector<MonitorEntry> monitors = EnumerateMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].deviceName, L"RIGHT");
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].left, 1920);
  EXPECT_EQ(monitors[1].deviceName, L"LEFT");
  EXPECT_FALSE(monitors[1].primary);
  EXPECT_EQ(monitors[1].width, 1920);
  EXPECT_EQ(monitors[1].height, 1080);
}

TEST_F(X11Test, ThreeMonitorsWithThePrimaryInTheMiddle) {
  StartServer(3840, 1080);
  std::string error;
  // Monitors are added in reverse order of position. The result is still primary B first, then A
  // at x 0, then C at x 2560.
  ASSERT_TRUE(server_->AddMonitor("C", {2560, 0, 1280, 1080}, false, error)) << error;
  ASSERT_TRUE(server_->AddMonitor("B", {1280, 0, 1280, 1080}, true, error, "screen")) << error;
  ASSERT_TRUE(server_->AddMonitor("A", {0, 0, 1280, 1080}, false, error)) << error;
  std::vector<MonitorEntry> monitors = EnumerateMonitors();
  ASSERT_EQ(monitors.size(), 3u);
  EXPECT_EQ(monitors[0].deviceName, L"B");
  EXPECT_EQ(monitors[1].deviceName, L"A");
  EXPECT_EQ(monitors[2].deviceName, L"C");
}

// Moving the primary flag from RIGHT to LEFT renumbers the monitors, so an index is valid only for
// the arrangement it was read from.
TEST_F(X11Test, ANewArrangementChangesTheIndices) {
  StartServer();
  AddTwoMonitors();
  ASSERT_EQ(EnumerateMonitors().at(1).deviceName, L"LEFT");
  std::string error;
  ASSERT_TRUE(server_->Xrandr({"--delmonitor", "RIGHT"}, error)) << error;
  ASSERT_TRUE(server_->AddMonitor("RIGHT", {1920, 0, 1920, 1080}, false, error, "screen")) << error;
  ASSERT_TRUE(server_->Xrandr({"--delmonitor", "LEFT"}, error)) << error;
  ASSERT_TRUE(server_->AddMonitor("LEFT", {0, 0, 1920, 1080}, true, error)) << error;
  std::vector<MonitorEntry> monitors = EnumerateMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].deviceName, L"LEFT");
  EXPECT_EQ(monitors[1].deviceName, L"RIGHT");
}

// The name comes from the EDID's name descriptor, without its newline or padding. An output
// without an EDID, or an unknown device name, gives empty.
TEST_F(X11Test, FriendlyNameComesFromTheEdid) {
  StartServer(1920, 1080);
  EXPECT_EQ(MonitorFriendlyName(L"screen"), "");  // a generic output without an EDID
  std::string error;
  ASSERT_TRUE(server_->SetOutputEdid("screen", EdidNamed("ORVAN TV 55"), error)) << error;
  EXPECT_EQ(MonitorFriendlyName(L"screen"), "ORVAN TV 55");
  EXPECT_EQ(MonitorFriendlyName(L"nothing"), "");
}

// LEFT is red and RIGHT is blue, with a green top-left quarter. Monitor 0 is RIGHT because it is
// primary. A 960 limit halves 1920x1080 to 960x540 and 480 gives 480x270. A 4000 limit keeps
// 1920x1080, so thumbnails are never enlarged. Sample points sit well inside each colour area so
// that scaling and JPEG blur at edges do not matter.
TEST_F(X11Test, ThumbnailsShowEachMonitorScaledDown) {
  StartServer();
  AddTwoMonitors();
  Fill({0, 0, 1920, 1080}, kRed);
  Fill({1920, 0, 1920, 1080}, kBlue);
  Fill({1920, 0, 960, 540}, kGreen);  // top-left quarter of the primary monitor
  struct Case {
    int32_t monitor;
    int32_t maxWidth;
    int width;
    int height;
  };
  for (Case c : {Case{0, 960, 960, 540}, Case{1, 480, 480, 270}, Case{0, 4000, 1920, 1080}}) {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels, jpeg;
    std::string error;
    ASSERT_TRUE(CaptureMonitorThumbnail(c.monitor, c.maxWidth, width, height, pixels, error))
        << error;
    ASSERT_TRUE(EncodeJpeg(pixels, width, height, 0.82f, jpeg, error)) << error;
    Decoded image;
    ASSERT_TRUE(DecodeJpeg(jpeg, image));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    int w = image.width, h = image.height;
    if (c.monitor == 0) {
      EXPECT_TRUE(ColourNear(image.RgbAt(w / 4, h / 4), kGreen));
      EXPECT_TRUE(ColourNear(image.RgbAt(3 * w / 4, 3 * h / 4), kBlue));
    } else {
      EXPECT_TRUE(ColourNear(image.RgbAt(w / 2, h / 2), kRed));
    }
  }
}

// With one monitor, index 1 does not exist; a negative index and a zero width limit are refused as
// well.
TEST_F(X11Test, ThumbnailRefusesWhatItCannotGrab) {
  StartServer(1920, 1080);
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::string error;
  EXPECT_FALSE(CaptureMonitorThumbnail(1, 480, width, height, pixels, error));
  EXPECT_FALSE(CaptureMonitorThumbnail(-1, 480, width, height, pixels, error));
  EXPECT_FALSE(CaptureMonitorThumbnail(0, 0, width, height, pixels, error));
}

// Xvfb offers this one size only, so both a same-size request and any other size fail, and the
// width stays 1920.
TEST_F(X11Test, ModesOfAScreenWithoutThatSizeAreNotChanged) {
  StartServer(1920, 1080);
  std::string error;
  EXPECT_FALSE(SetMonitorResolution(0, 1920, 1080, error));  // already that size
  EXPECT_FALSE(SetMonitorResolution(0, 1234, 567, error));   // not offered
  EXPECT_FALSE(SetMonitorResolution(3, 1280, 720, error));   // no such monitor
  EXPECT_EQ(EnumerateMonitors().at(0).width, 1920);
}

// The channel through the real messenger, its replies delivered on this test's app loop.
class ChannelTest : public X11Test {
 protected:
  // The plugin is registered on a messenger whose replies are delivered through this test's loop,
  // and TearDown unregisters it.
  void SetUp() override {
    StartServer();
    AddTwoMonitors();
    RegisterNativeVideoPlugin(messenger_);
  }
  void TearDown() override { UnregisterNativeVideoPlugin(); }

  // Gives a TIMEOUT error reply when nothing arrives within 60 seconds.
  MethodReply Call(const std::string& method, EncodableValue argument = {}) {
    std::optional<MethodReply> reply;
    channel_.InvokeMethod(method, std::move(argument), [&](MethodReply r) { reply = r; });
    EXPECT_TRUE(loop_.RunUntil([&] { return reply.has_value(); }, std::chrono::seconds(60)));
    return reply.value_or(MethodReply::Error("TIMEOUT", method));
  }

  TestAppLoop loop_;
  Messenger messenger_{loop_.Poster()};
  MethodChannel channel_{messenger_, "orvan/native_video"};
};

TEST_F(ChannelTest, ListMonitors) {
  MethodReply reply = Call("listMonitors");
  ASSERT_TRUE(reply.IsSuccess());
  const auto* list = reply.value.Get<EncodableList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  // The whole entry for index 0 is compared, so an extra or missing key fails too.
  EncodableMap expected0 = {{"index", int32_t{0}},    {"name", "RIGHT"},         {"label", ""},
                            {"width", int32_t{1920}}, {"height", int32_t{1080}}, {"primary", true},
                            {"left", int32_t{1920}},  {"top", int32_t{0}}};
  EXPECT_EQ(*(*list)[0].Get<EncodableMap>(), expected0);
  const EncodableMap& second = *(*list)[1].Get<EncodableMap>();
  EXPECT_EQ(second.at("index"), EncodableValue(int32_t{1}));
  EXPECT_EQ(second.at("name"), EncodableValue("LEFT"));
  EXPECT_EQ(second.at("primary"), EncodableValue(false));
  EXPECT_EQ(second.at("left"), EncodableValue(int32_t{0}));
}

TEST_F(ChannelTest, ThumbnailDefaultsAndFailures) {
  Fill({1920, 0, 1920, 1080}, kBlue);
  // The default limit turns the 1920x1080 primary into 480x270, and its centre (240, 135) must be
  // blue.
  MethodReply reply = Call("thumbnail");  // no argument: monitor 0 at most 480 wide
  ASSERT_TRUE(reply.IsSuccess());
  const auto* map = reply.value.Get<EncodableMap>();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->at("width"), EncodableValue(int32_t{480}));
  EXPECT_EQ(map->at("height"), EncodableValue(int32_t{270}));
  Decoded image;
  ASSERT_TRUE(DecodeJpeg(*map->at("jpeg").Get<EncodableBytes>(), image));
  EXPECT_EQ(image.width, 480);
  EXPECT_TRUE(ColourNear(image.RgbAt(240, 135), kBlue));

  reply = Call("thumbnail", EncodableMap{{"monitor", int32_t{1}}, {"maxWidth", int32_t{960}}});
  ASSERT_TRUE(reply.IsSuccess());
  EXPECT_EQ(reply.value.Get<EncodableMap>()->at("width"), EncodableValue(int32_t{960}));

  // Bad monitors or limits are answered with success and null, not with an error.
  for (EncodableValue arg : {EncodableValue(EncodableMap{{"monitor", int32_t{7}}}),
                             EncodableValue(EncodableMap{{"maxWidth", int32_t{0}}})}) {
    reply = Call("thumbnail", arg);
    EXPECT_TRUE(reply.IsSuccess());
    EXPECT_TRUE(reply.value.IsNull());
  }
}

TEST_F(ChannelTest, ArgumentsAndAnswers) {
  struct Case {
    const char* method;
    EncodableValue argument;
    MethodReply::Kind kind;
    std::string code_or_value;  // error code, or "null"/"false"
  };
  using K = MethodReply::Kind;
  // Non-map arguments to start and startAudio give ARGS errors, while a missing monitor gives
  // NATIVE_VIDEO. stop, stats and stopAudio without a session answer null. Bad setResolution input
  // answers false, with an empty map standing for monitor -1. restoreResolution takes a map, an
  // int32 or an int64. Method names are case-sensitive.
  const Case cases[] = {
      {"start", int32_t{1}, K::kError, "ARGS"},
      {"start", EncodableValue(), K::kError, "ARGS"},
      {"start", EncodableMap{{"monitor", int32_t{99}}}, K::kError, "NATIVE_VIDEO"},
      {"startAudio", "map", K::kError, "ARGS"},
      {"stop", EncodableValue(), K::kSuccess, "null"},
      {"stats", EncodableValue(), K::kSuccess, "null"},
      {"stopAudio", EncodableValue(), K::kSuccess, "null"},
      {"setResolution", int32_t{0}, K::kSuccess, "false"},
      {"setResolution", EncodableMap{}, K::kSuccess, "false"},  // monitor -1
      {"setResolution", EncodableMap{{"monitor", int32_t{0}}}, K::kSuccess, "false"},
      {"restoreResolution", EncodableMap{{"monitor", int32_t{0}}}, K::kSuccess, "null"},
      {"restoreResolution", int32_t{0}, K::kSuccess, "null"},
      {"restoreResolution", int64_t{0}, K::kSuccess, "null"},
      {"StartAudio", EncodableMap{}, K::kNotImplemented, ""},
      {"nothing", EncodableValue(), K::kNotImplemented, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    MethodReply reply = Call(c.method, c.argument);
    ASSERT_EQ(reply.kind, c.kind);
    if (c.kind == K::kError) {
      EXPECT_EQ(reply.code, c.code_or_value);
      EXPECT_FALSE(reply.message.empty());
      EXPECT_TRUE(reply.value.IsNull());
      if (c.code_or_value == "ARGS") {
        EXPECT_EQ(reply.message, "map expected");
      }
    } else if (c.kind == K::kSuccess) {
      EXPECT_EQ(reply.value, c.code_or_value == "false" ? EncodableValue(false) : EncodableValue());
    }
  }
  // A failed start must not leave a session behind.
  EXPECT_TRUE(Call("stats").value.IsNull());  // no session after a failed start
}

TEST_F(ChannelTest, IsAvailableWhenAnH264EncoderOpens) {
  // True here when at least the software encoder opens.
  MethodReply reply = Call("isAvailable");
  ASSERT_TRUE(reply.IsSuccess());
  EXPECT_EQ(reply.value, EncodableValue(true));  // libx264 at least
}

TEST_F(ChannelTest, NoHandlerAfterUnregistration) {
  // After unregistering, calls go unanswered as not implemented. A second registration, even
  // repeated, installs the handler again.
  UnregisterNativeVideoPlugin();
  EXPECT_TRUE(Call("listMonitors").IsNotImplemented());
  RegisterNativeVideoPlugin(messenger_);  // a second registration works again
  RegisterNativeVideoPlugin(messenger_);
  EXPECT_TRUE(Call("listMonitors").IsSuccess());
}

}  // namespace
}  // namespace orvan
