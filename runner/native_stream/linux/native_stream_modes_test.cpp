// Real mode changes on Xorg with the dummy driver: switching, restoring, the channel's list
// of changed monitors, and recovery after a crash between a change and its restore.
#include <gtest/gtest.h>

#include <filesystem>

#include "display_modes.h"
#include "method_channel.h"
#include "monitors.h"
#include "native_video_plugin.h"
#include "test_app_loop.h"
#include "x_server.h"

namespace orvan {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::XServer;

// Compares monitor sizes, with a printer so that failed expectations show "WxH".
struct Size {
  int32_t width;
  int32_t height;
  bool operator==(const Size&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Size& s) {
  return out << s.width << "x" << s.height;
}

// A missing index gives 0x0, so any expected real size fails to match.
Size MonitorSize(int32_t index) {
  MonitorEntry m;
  if (!MonitorAt(index, m)) return {0, 0};
  return {m.width, m.height};
}

class ModesTest : public ::testing::Test {
 protected:
  // One Xorg dummy server with two outputs is shared by the whole suite. If it fails to start,
  // SetUp's check fails each test.
  static void SetUpTestSuite() {
    std::string error;
    server_ = XServer::StartXorgDummy(2, error).release();
    ASSERT_NE(server_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Tests share the server, so both modes and DUMMY1's position at x = 1920 are reset before each
  // one.
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // Every test starts from both outputs at 1920x1080 with no saved modes.
    std::string error;
    for (const char* output : {"DUMMY0", "DUMMY1"}) {
      ASSERT_TRUE(server_->Xrandr({"--output", output, "--mode", "1920x1080"}, error)) << error;
    }
    ASSERT_TRUE(server_->Xrandr({"--output", "DUMMY1", "--pos", "1920x0"}, error)) << error;
    ASSERT_EQ(MonitorSize(0), (Size{1920, 1080}));
    ASSERT_EQ(MonitorSize(1), (Size{1920, 1080}));
  }

  // Saved modes live under $XDG_RUNTIME_DIR/orvan. Each test gets its own TempDir, so a record
  // left by one test cannot affect the next.
  bool SavedModesExist() const {
    std::string dir = runtime_dir_.path() + "/orvan";
    return std::filesystem::exists(dir) && !std::filesystem::is_empty(dir);
  }

  static XServer* server_;
  // Members initialise in declaration order. DISPLAY is taken from the static server_, and
  // runtime_dir_ must come before runtime_env_, which reads its path.
  ScopedEnv display_env_{"DISPLAY", server_ != nullptr ? server_->display() : ":invalid"};
  TempDir runtime_dir_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_dir_.path()};
};

XServer* ModesTest::server_ = nullptr;

TEST_F(ModesTest, ChangeAndRestore) {
  std::string error;
  ASSERT_TRUE(SetMonitorResolution(1, 1280, 720, error)) << error;
  EXPECT_EQ(MonitorSize(1), (Size{1280, 720}));
  EXPECT_EQ(MonitorSize(0), (Size{1920, 1080}));
  EXPECT_TRUE(SavedModesExist());
  // Asking for the size a monitor already has is refused.
  EXPECT_FALSE(SetMonitorResolution(1, 1280, 720, error));  // already that size

  ASSERT_TRUE(SetMonitorResolution(1, 1024, 768, error)) << error;  // a second change
  EXPECT_EQ(MonitorSize(1), (Size{1024, 768}));
  // Restoring returns to 1920x1080 rather than 1280x720, so the record from the first change
  // survives the second. Restoring also deletes that record.
  RestoreMonitorResolution(1);  // back to the mode before the first change
  EXPECT_EQ(MonitorSize(1), (Size{1920, 1080}));
  EXPECT_FALSE(SavedModesExist());
}

TEST_F(ModesTest, TheScreenFollowsTheMonitors) {
  std::string error;
  // The primary shrinks and grows; the screen is resized around the outputs.
  ASSERT_TRUE(SetMonitorResolution(0, 1600, 900, error)) << error;
  EXPECT_EQ(MonitorSize(0), (Size{1600, 900}));
  ASSERT_TRUE(SetMonitorResolution(1, 1280, 1024, error)) << error;
  EXPECT_EQ(MonitorSize(1), (Size{1280, 1024}));
  std::string output;
  ASSERT_TRUE(server_->XrandrOutput({"--current"}, output, error)) << error;
  EXPECT_NE(output.find("current 3200 x 1024"), std::string::npos) << output;
  RestoreMonitorResolution(0);
  RestoreMonitorResolution(1);
  ASSERT_TRUE(server_->XrandrOutput({"--current"}, output, error)) << error;
  EXPECT_NE(output.find("current 3840 x 1080"), std::string::npos) << output;
}

TEST_F(ModesTest, RefusedChangesLeaveTheDisplayAlone) {
  std::string error;
  // None of these refusals may change a mode or leave a saved record.
  EXPECT_FALSE(SetMonitorResolution(1, 1234, 567, error));  // no such mode
  EXPECT_FALSE(SetMonitorResolution(2, 1280, 720, error));  // no such monitor
  EXPECT_FALSE(SetMonitorResolution(-1, 1280, 720, error));
  EXPECT_EQ(MonitorSize(1), (Size{1920, 1080}));
  EXPECT_FALSE(SavedModesExist());
  // Restoring a monitor that was never changed, or one that does not exist, does nothing.
  RestoreMonitorResolution(1);  // never changed: nothing happens
  RestoreMonitorResolution(9);
  EXPECT_EQ(MonitorSize(1), (Size{1920, 1080}));
}

// The helper kills itself with SIGKILL after the change, so RunProgram reports failure. The size
// check then proves the change itself happened.
TEST_F(ModesTest, ACrashedRunIsUndoneAtTheNextStart) {
  std::string output, error;
  // The child changes monitor 1 and is killed before it can restore it.
  EXPECT_FALSE(test::RunProgram({ORVAN_MODE_CHANGER, "1", "1280", "720"}, server_->display(),
                                output, error));
  ASSERT_EQ(MonitorSize(1), (Size{1280, 720})) << error;

  TestAppLoop loop;
  Messenger messenger(loop.Poster());
  // Registering the plugin undoes the crashed run's change from its saved record and then deletes
  // that record.
  RegisterNativeVideoPlugin(messenger);  // runs the reset first
  EXPECT_EQ(MonitorSize(1), (Size{1920, 1080}));
  EXPECT_FALSE(SavedModesExist());
  UnregisterNativeVideoPlugin();
}

// The saved record is still deleted, but a mode chosen by someone else after the crash is not
// overwritten.
TEST_F(ModesTest, AModeSomeoneElseChoseSinceIsLeftAlone) {
  std::string output, error;
  EXPECT_FALSE(test::RunProgram({ORVAN_MODE_CHANGER, "1", "1280", "720"}, server_->display(),
                                output, error));
  ASSERT_EQ(MonitorSize(1), (Size{1280, 720})) << error;
  ASSERT_TRUE(server_->Xrandr({"--output", "DUMMY1", "--mode", "1024x768"}, error)) << error;
  ResetResolutionsToRegistry();
  EXPECT_EQ(MonitorSize(1), (Size{1024, 768}));
  EXPECT_FALSE(SavedModesExist());
}

class ModesChannelTest : public ModesTest {
 protected:
  void SetUp() override {
    ModesTest::SetUp();
    RegisterNativeVideoPlugin(messenger_);
  }
  void TearDown() override { UnregisterNativeVideoPlugin(); }

  // Sends the call and pumps the test loop until a reply arrives, for up to 60 seconds. Without a
  // reply it returns a string, so any comparison fails.
  EncodableValue Call(const std::string& method, EncodableValue argument) {
    std::optional<MethodReply> reply;
    channel_.InvokeMethod(method, std::move(argument), [&](MethodReply r) { reply = r; });
    EXPECT_TRUE(loop_.RunUntil([&] { return reply.has_value(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(reply && reply->IsSuccess());
    return reply ? reply->value : EncodableValue("no reply");
  }

  static EncodableMap Resolution(int32_t monitor, int32_t width, int32_t height) {
    return {{"monitor", monitor}, {"width", width}, {"height", height}};
  }

  TestAppLoop loop_;
  Messenger messenger_{loop_.Poster()};
  MethodChannel channel_{messenger_, "orvan/native_video"};
};

// The repeated 1600x900 request gets false because monitor 0 already has that size. Unregistering
// then restores every monitor the channel changed and clears the saved records.
TEST_F(ModesChannelTest, UnregistrationRestoresChangedMonitors) {
  EXPECT_EQ(Call("setResolution", Resolution(1, 1280, 720)), EncodableValue(true));
  EXPECT_EQ(Call("setResolution", Resolution(1, 1024, 768)), EncodableValue(true));
  EXPECT_EQ(Call("setResolution", Resolution(0, 1600, 900)), EncodableValue(true));
  EXPECT_EQ(Call("setResolution", Resolution(0, 1600, 900)), EncodableValue(false));
  EXPECT_EQ(MonitorSize(1), (Size{1024, 768}));
  UnregisterNativeVideoPlugin();
  EXPECT_EQ(MonitorSize(0), (Size{1920, 1080}));
  EXPECT_EQ(MonitorSize(1), (Size{1920, 1080}));
  EXPECT_FALSE(SavedModesExist());
}

// A map argument is answered with null but leaves the monitor at 1280x720. Only the bare integer
// restores it.
TEST_F(ModesChannelTest, RestoreResolutionTakesABareInteger) {
  EXPECT_EQ(Call("setResolution", Resolution(1, 1280, 720)), EncodableValue(true));
  EXPECT_TRUE(Call("restoreResolution", EncodableMap{{"monitor", int32_t{1}}}).IsNull());
  EXPECT_EQ(MonitorSize(1), (Size{1280, 720}));
  EXPECT_TRUE(Call("restoreResolution", int32_t{1}).IsNull());
  EXPECT_EQ(MonitorSize(1), (Size{1920, 1080}));
}

}  // namespace
}  // namespace orvan
