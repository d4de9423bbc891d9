// End to end through the real host: the orvan executable on a private X display, driven by the
// reference TV client the way a TV drives it: discovery, hello, start of a native display,
// the native video stream decoded and compared with the screen.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>

#include "child_process.h"
#include "h264_decoder.h"
#include "screen_painter.h"
#include "udp_socket.h"
#include "x_server.h"

namespace orvan {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Whether a host answers the discovery probe on this machine.
bool HostAnswers() {
  UdpSocket socket;
  socket.Create();
  socket.SetReceiveTimeoutMs(200);
  socket.Bind("127.0.0.1", 0);
  const std::string probe = "MIRELO_DISCOVER_V1";
  socket.SendTo(reinterpret_cast<const uint8_t*>(probe.data()), probe.size(), "127.0.0.1", 47800);
  uint8_t reply[1024];
  return socket.Receive(reply, sizeof reply) > 0;
}

TEST(HostToTv, TvDiscoversTheHostStartsADisplayAndDecodesIt) {
  std::string error;
  auto server = test::XServer::StartXvfb(kWidth, kHeight, error);
  ASSERT_TRUE(server) << error;
  test::TempDir dir;
  test::ScopedEnv display("DISPLAY", server->display());
  test::ScopedEnv encoder("ORVAN_ENCODER", "x264");
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  test::ScreenPainter painter;
  ASSERT_TRUE(painter.Open(server->display(), kWidth, kHeight, error)) << error;

  test::ChildProcess host;
  ASSERT_TRUE(host.Start({ORVAN_EXECUTABLE, "--headless"}, dir.path() + "/orvan.log", error))
      << error;
  bool answered = false;
  for (int i = 0; i < 50 && !(answered = HostAnswers()); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(answered) << test::ReadFile(dir.path() + "/orvan.log");

  painter.StartMoving(60);
  test::ChildProcess tv;
  ASSERT_TRUE(
      tv.Start({ORVAN_TV_EXE, "--discovery-address", "127.0.0.1", "--bind", "127.0.0.2", "--quiet",
                "--snapshot", dir.path() + "/last.png", "--stats-json", dir.path() + "/stats.json"},
               dir.path() + "/tv.log", error))
      << error;
  std::this_thread::sleep_for(4s);  // discovery takes 1.5 s, then 2.5 s of motion
  painter.StopMoving();
  painter.PaintStill();
  std::this_thread::sleep_for(1200ms);
  tv.Signal(SIGTERM);
  const std::string tvLog = dir.path() + "/tv.log";
  EXPECT_EQ(tv.Wait(20s), 0) << test::ReadFile(tvLog);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(20s), 0) << test::ReadFile(dir.path() + "/orvan.log");

  const std::string log = test::ReadFile(tvLog);
  EXPECT_NE(log.find("starting display native:0"), std::string::npos) << log;
  EXPECT_NE(log.find("native video 1280x720, epoch 1, port 47804"), std::string::npos) << log;
  EXPECT_NE(test::ReadFile(dir.path() + "/orvan.log").find("status: streaming"), std::string::npos);
  const QJsonObject stats =
      QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(dir.path() + "/stats.json")))
          .object();
  EXPECT_GE(stats.value("decoded").toInteger(), 10) << log;
  EXPECT_EQ(stats.value("decodeErrors").toInteger(-1), 0);
  EXPECT_EQ(stats.value("framesLost").toInteger(-1), 0);
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(tv::ReadPng(dir.path() + "/last.png", width, height, rgb, error)) << error;
  EXPECT_GT(test::RgbPsnr(rgb, test::ScreenPainter::StillPicture(kWidth, kHeight)), 30.0);
}

}  // namespace
}  // namespace orvan
