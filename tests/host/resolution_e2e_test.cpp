// The stream resolution policy against real display modes: the session and the native video
// channel in one process, on Xorg with the dummy driver, driven by a TV on a WebSocket.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include "app_poster.h"
#include "host_server.h"
#include "host_test_support.h"
#include "native_video_plugin.h"
#include "x_server.h"

namespace orvan {
namespace {

using testing::pumpUntil;
using testing::runTask;

class ResolutionE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureApp(); }

  void SetUp() override {
    std::string error;
    server = test::XServer::StartXorgDummy(2, error);
    ASSERT_TRUE(server) << error;
    ASSERT_TRUE(server->Xrandr({"--output", "DUMMY0", "--mode", "1280x1024"}, error)) << error;
    ASSERT_TRUE(server->Xrandr({"--output", "DUMMY1", "--mode", "1920x1080", "--pos", "1920x0"},
                               error))
        << error;
    display = std::make_unique<test::ScopedEnv>("DISPLAY", server->display());
    encoder = std::make_unique<test::ScopedEnv>("ORVAN_ENCODER", "x264");
    messenger = std::make_unique<Messenger>(makeQtAppPoster(QCoreApplication::instance()));
    RegisterNativeVideoPlugin(*messenger);
    host = std::make_unique<HostServer>(*messenger, nullptr);
    auto outcome = runTask(host->start());
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    ASSERT_TRUE(host->nativeAvailable());
  }

  void TearDown() override {
    if (host) runTask(host->shutdown());
    UnregisterNativeVideoPlugin();
    messenger.reset();
    host.reset();
  }

  // The current mode of an output, as xrandr reports it ("1920x1080").
  std::string modeOf(const std::string& output) {
    std::string text, error;
    EXPECT_TRUE(server->XrandrOutput({"--query"}, text, error)) << error;
    QRegularExpression line(QString::fromStdString(output) +
                            QStringLiteral(" connected (?:primary )?(\\d+x\\d+)\\+"));
    auto match = line.match(QString::fromStdString(text));
    return match.hasMatch() ? match.captured(1).toStdString() : "unknown";
  }

  // Starts a display from the TV and waits until the stream runs.
  void start(testing::TvClient& tv, const char* id) {
    tv.send({{"type", "start"}, {"displayId", id}});
    auto video = tv.next("video", 20000);
    ASSERT_TRUE(video.has_value()) << id;
    ASSERT_EQ(video->value("mode").toString(), "native") << id;
    ASSERT_TRUE(tv.next("audio", 20000).has_value()) << id;
  }

  test::TempDir runtime;
  test::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path()};
  std::unique_ptr<test::XServer> server;
  std::unique_ptr<test::ScopedEnv> display, encoder;
  std::unique_ptr<Messenger> messenger;
  std::unique_ptr<HostServer> host;
};

TEST_F(ResolutionE2eTest, ModesFollowTheStreamAndComeBack) {
  testing::TvClient tv;
  ASSERT_TRUE(tv.open());
  tv.send({{"type", "hello"}, {"screenWidth", 1920}, {"screenHeight", 1080}});
  ASSERT_TRUE(tv.next("displays", 10000).has_value());

  start(tv, "native:0");  // 1280x1024 → the TV's 1920x1080
  EXPECT_EQ(modeOf("DUMMY0"), "1920x1080");
  EXPECT_EQ(host->changedMonitor(), 0);

  start(tv, "native:0");  // a restart stays in the changed mode
  EXPECT_EQ(modeOf("DUMMY0"), "1920x1080");
  EXPECT_EQ(host->changedMonitor(), 0);

  start(tv, "native:1");  // moving on restores the first monitor; the second needs no change
  EXPECT_EQ(modeOf("DUMMY0"), "1280x1024");
  EXPECT_EQ(modeOf("DUMMY1"), "1920x1080");
  EXPECT_FALSE(host->changedMonitor().has_value());

  ASSERT_FALSE(runTask(host->setStreamResolution(QSize(1600, 900)), 30000).error.has_value());
  ASSERT_TRUE(tv.next("audio", 20000).has_value());
  EXPECT_EQ(modeOf("DUMMY1"), "1600x900");
  EXPECT_EQ(host->changedMonitor(), 1);

  tv.send({{"type", "stop"}});
  ASSERT_TRUE(pumpUntil([&] { return !host->changedMonitor(); }, 10000));
  ASSERT_TRUE(pumpUntil([&] { return modeOf("DUMMY1") == "1920x1080"; }, 10000));
  EXPECT_EQ(modeOf("DUMMY0"), "1280x1024");
}

}  // namespace
}  // namespace orvan
