/*
 * Checks that listScreens, on an Xvfb with two RandR monitors, returns one ScreenSource per
 * monitor in order, with ids "screen:0" and "screen:1" and the monitors' names. It also checks
 * that listScreens throws std::runtime_error for display ":9999".
 */
#include <gtest/gtest.h>

#include "x11_screen_sources.h"
#include "x_server.h"

namespace orvan {
namespace {

TEST(X11ScreenSources, OneSourcePerMonitorNamedByTheMonitor) {
  std::string error;
  auto server = test::XServer::StartXvfb(3840, 1080, error);
  ASSERT_TRUE(server) << error;
  ASSERT_TRUE(server->AddMonitor("LEFT", {0, 0, 1920, 1080}, true, error, "screen")) << error;
  ASSERT_TRUE(server->AddMonitor("RIGHT", {1920, 0, 1920, 1080}, false, error)) << error;

  X11WebRtcLibrary library(QString::fromStdString(server->display()));
  const QList<ScreenSource> sources = library.listScreens();
  ASSERT_EQ(sources.size(), 2);
  EXPECT_EQ(sources[0].id, "screen:0");
  EXPECT_EQ(sources[0].name, "LEFT");
  EXPECT_EQ(sources[1].id, "screen:1");
  EXPECT_EQ(sources[1].name, "RIGHT");
}

TEST(X11ScreenSources, FailsWithoutADisplay) {
  X11WebRtcLibrary library(QStringLiteral(":9999"));
  EXPECT_THROW(library.listScreens(), std::runtime_error);
}

}  // namespace
}  // namespace orvan
