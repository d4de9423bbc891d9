// End to end: a real X display with a moving picture, a real stream session (X11 capture,
// x264) sending to the reference TV client on 127.0.0.2, which decodes with libavcodec.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <cstdio>

#include "child_process.h"
#include "h264_decoder.h"
#include "screen_painter.h"
#include "stream_session.h"
#include "udp_socket.h"
#include "x_server.h"

namespace orvan {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr const char* kTvAddress = "127.0.0.2";

// A port that is free on the TV's address right now.
uint16_t FreeTvPort() {
  UdpSocket probe;
  probe.Create();
  probe.Bind(kTvAddress, 0);
  return probe.LocalPort();
}

// Whether the TV has bound its video port yet (a plain bind then fails).
bool PortTaken(uint16_t port) {
  UdpSocket probe;
  probe.Create();
  return !probe.Bind(kTvAddress, port);
}

class StreamEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server = test::XServer::StartXvfb(kWidth, kHeight, error);
    ASSERT_TRUE(server) << error;
    display = std::make_unique<test::ScopedEnv>("DISPLAY", server->display());
    encoder = std::make_unique<test::ScopedEnv>("ORVAN_ENCODER", "x264");
    ASSERT_TRUE(painter.Open(server->display(), kWidth, kHeight, error)) << error;
    port = FreeTvPort();
  }

  std::string Out(const std::string& name) { return dir.path() + "/" + name; }

  // Streams a moving picture, then the still reference picture, to an orvan-tv started with
  // `tvArgs`; returns the TV's final statistics.
  QJsonObject Stream(const std::vector<std::string>& tvArgs) {
    std::vector<std::string> argv = {
        ORVAN_TV_EXE,         "--video-only", "--bind",          kTvAddress,      "--video-port",
        std::to_string(port), "--quiet",      "--snapshot",      Out("last.png"), "--stats-json",
        Out("stats.json"),    "--raw",        Out("stream.h264")};
    argv.insert(argv.end(), tvArgs.begin(), tvArgs.end());
    std::string error;
    test::ChildProcess tv;
    EXPECT_TRUE(tv.Start(argv, Out("tv.log"), error)) << error;
    for (int i = 0; i < 500 && !PortTaken(port); ++i) std::this_thread::sleep_for(10ms);

    StreamSession session;
    SessionConfig config;
    config.host = kTvAddress;
    config.port = port;
    int32_t width = 0, height = 0;
    EXPECT_TRUE(session.Start(config, width, height, error)) << error;
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(kWidth, kHeight));
    painter.StartMoving(60);
    std::this_thread::sleep_for(2500ms);
    painter.StopMoving();
    painter.PaintStill();
    std::this_thread::sleep_for(1200ms);  // the change, its two repeats, any recovery
    hostStats = session.GetStats();
    tv.Signal(SIGTERM);
    EXPECT_EQ(tv.Wait(20s), 0) << test::ReadFile(Out("tv.log"));
    session.Stop();
    const std::string json = test::ReadFile(Out("stats.json"));
    std::printf("orvan-tv statistics: %s\n",
                QJsonDocument::fromJson(QByteArray::fromStdString(json))
                    .toJson(QJsonDocument::Compact)
                    .constData());
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
  }

  // How closely the TV's last decoded picture matches the reference picture.
  double SnapshotPsnr() {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::string error;
    if (!tv::ReadPng(Out("last.png"), width, height, rgb, error)) {
      ADD_FAILURE() << error;
      return 0;
    }
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(kWidth, kHeight));
    const double psnr = test::RgbPsnr(rgb, test::ScreenPainter::StillPicture(kWidth, kHeight));
    std::printf("snapshot PSNR against the screen: %.1f dB\n", psnr);
    return psnr;
  }

  // FFmpeg's own command-line decoder reads the raw stream the TV wrote without complaint.
  void ExpectFfmpegDecodesTheRawStream() {
    std::string output, error;
    EXPECT_TRUE(test::RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", Out("stream.h264"), "-f", "null", "-"}, "",
        output, error, 60s))
        << error;
    EXPECT_EQ(output, "");
  }

  static int64_t Int(const QJsonObject& stats, const char* key) {
    return stats.value(key).toInteger(-1);
  }

  std::unique_ptr<test::XServer> server;
  std::unique_ptr<test::ScopedEnv> display;
  std::unique_ptr<test::ScopedEnv> encoder;
  test::ScreenPainter painter;
  test::TempDir dir;
  uint16_t port = 0;
  SessionStats hostStats;
};

TEST_F(StreamEndToEnd, TvDecodesTheStreamAndShowsTheScreen) {
  const QJsonObject stats = Stream({});
  EXPECT_GE(Int(stats, "decoded"), 10) << "a moving picture for 2.5 s";
  EXPECT_EQ(Int(stats, "decodeErrors"), 0);
  EXPECT_EQ(Int(stats, "framesLost"), 0);
  EXPECT_EQ(Int(stats, "framesSkipped"), 0);
  EXPECT_EQ(Int(stats, "width"), kWidth);
  EXPECT_EQ(Int(stats, "bytes"), hostStats.bytes) << "every byte sent arrived";
  EXPECT_EQ(hostStats.encoder, "x264");
  EXPECT_GT(SnapshotPsnr(), 30.0);
  ExpectFfmpegDecodesTheRawStream();
}

TEST_F(StreamEndToEnd, TvRecoversFromFivePercentDatagramLoss) {
  // A short give-up time makes some losses unrecoverable, so keyframe requests happen too.
  const QJsonObject stats = Stream({"--drop", "0.05", "--seed", "7", "--give-up-ms", "30"});
  EXPECT_GT(Int(stats, "dropped"), 0);
  EXPECT_GT(Int(stats, "framesRecovered"), 0) << "resends";
  EXPECT_GT(Int(stats, "keyframeRequests"), 0);
  EXPECT_GT(hostStats.resentChunks, 0);
  EXPECT_GT(hostStats.keyframeRequests, 0);
  EXPECT_GE(Int(stats, "decoded"), 10);
  EXPECT_EQ(Int(stats, "decodeErrors"), 0) << "lost frames are skipped, never decoded broken";
  EXPECT_GT(SnapshotPsnr(), 30.0) << "the picture is whole again at the end";
  ExpectFfmpegDecodesTheRawStream();
}

}  // namespace
}  // namespace orvan
