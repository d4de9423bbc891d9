// The orvan executable on a private X server with two monitors, driven like a TV would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUdpSocket>

#include "host_announcement.h"
#include "host_test_support.h"
#include "x_server.h"

namespace orvan {
namespace {

using testing::pumpUntil;

// Each test gets its own Xvfb, runtime directory and orvan child. Members are destroyed in reverse
// order after TearDown: first orvan, then the server, then the directory.
class OrvanProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureApp(); }

  void SetUp() override {
    std::string error;
    server = test::XServer::StartXvfb(3840, 1080, error);
    ASSERT_TRUE(server) << error;
    // LEFT is primary and takes over Xvfb's only output, "screen"; RIGHT is tied to no output, so
    // the root holds two 1920x1080 monitors side by side.
    ASSERT_TRUE(server->AddMonitor("LEFT", {0, 0, 1920, 1080}, true, error, "screen")) << error;
    ASSERT_TRUE(server->AddMonitor("RIGHT", {1920, 0, 1920, 1080}, false, error)) << error;
    // Only LEFT's area is painted a solid colour; RIGHT is left as Xvfb shows it.
    ASSERT_TRUE(server->FillRect({0, 0, 1920, 1080}, 0xC03020, error)) << error;

    // The child inherits this environment but reaches only the private server and keeps its
    // runtime files in this test's own directory.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(server->display()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
    orvan.setProcessEnvironment(env);
    // Standard error stays separate so the test can read the host's log lines from it.
    orvan.setProcessChannelMode(QProcess::SeparateChannels);
    orvan.start(ORVAN_EXECUTABLE, {"--headless"});
    ASSERT_TRUE(orvan.waitForStarted(5000));
  }

  void TearDown() override {
    // Covers early returns from failed assertions; the test normally stops the process itself.
    if (orvan.state() != QProcess::NotRunning) {
      orvan.kill();
      orvan.waitForFinished(5000);
    }
  }

  // Probes until the host answers (it needs a moment to start).
  std::optional<QJsonObject> discover() {
    // Port 0 lets the system pick a free port, and the reply is read from this same socket.
    QUdpSocket tv;
    EXPECT_TRUE(tv.bind(QHostAddress::LocalHost, 0));
    std::optional<QJsonObject> announcement;
    pumpUntil(
        [&] {
          // Each round either parses the first reply as a JSON object or sends another probe and
          // pumps events for 100 ms. This goes on for up to 20 s, and on timeout the result stays
          // empty.
          if (tv.hasPendingDatagrams()) {
            announcement = QJsonDocument::fromJson(tv.receiveDatagram().data()).object();
            return true;
          }
          tv.writeDatagram(kDiscoveryProbe, QHostAddress::LocalHost, kDiscoveryPort);
          testing::pumpFor(100);
          return false;
        },
        20000);
    return announcement;
  }

  test::TempDir runtime;
  std::unique_ptr<test::XServer> server;
  QProcess orvan;
};

TEST_F(OrvanProcessTest, AnswersDiscoveryListsMonitorsSendsThumbsAndStopsCleanly) {
  auto announcement = discover();
  ASSERT_TRUE(announcement.has_value()) << orvan.readAllStandardError().toStdString();
  EXPECT_EQ(announcement->value("type").toString(), "mirelo_host");
  EXPECT_EQ(announcement->value("name").toString(), hostDisplayName());
  EXPECT_EQ(announcement->value("os").toString(), "linux");
  EXPECT_EQ(announcement->value("port").toInt(), 47801);
  EXPECT_TRUE(announcement->value("gamepad").toBool());

  testing::TvClient tv;
  ASSERT_TRUE(tv.open());
  tv.send({{"type", "hello"}, {"name", "Test TV"}});
  auto displays = tv.next("displays", 10000);
  ASSERT_TRUE(displays.has_value());
  const QJsonArray list = displays->value("displays").toArray();
  ASSERT_EQ(list.size(), 2);
  const QJsonObject left = list[0].toObject(), right = list[1].toObject();
  EXPECT_EQ(left.value("id").toString(), "native:0");
  EXPECT_TRUE(left.value("primary").toBool());
  EXPECT_EQ(left.value("x").toInt(), 0);
  EXPECT_EQ(right.value("id").toString(), "native:1");
  EXPECT_EQ(right.value("x").toInt(), 1920);
  EXPECT_EQ(right.value("width").toInt(), 1920);
  // The name uses the multiplication sign U+00D7, not the letter x.
  EXPECT_EQ(right.value("name").toString(), QString::fromUtf8("1920\u00D71080"));

  // The first refresh may still be running at hello; the 3-second refresh brings both.
  QJsonObject thumbs;
  // Each thumbs message replaces the previous object, so both ids must arrive in one message
  // before the loop ends.
  pumpUntil(
      [&] {
        if (auto next = tv.next("thumbs", 100)) thumbs = next->value("thumbs").toObject();
        return thumbs.contains("native:0") && thumbs.contains("native:1");
      },
      10000);
  for (const char* id : {"native:0", "native:1"}) {
    // FF D8 is the JPEG start-of-image marker; a missing thumbnail decodes to an empty array and
    // fails both checks.
    const QByteArray jpeg = QByteArray::fromBase64(thumbs.value(id).toString().toLatin1());
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8")) << id;
    EXPECT_GT(jpeg.size(), 100) << id;
  }

  orvan.terminate();  // SIGTERM
  // The host has up to 15 s to stop after the signal, and must then exit normally with code 0
  // having logged both status lines.
  ASSERT_TRUE(orvan.waitForFinished(15000));
  const QString log = QString::fromUtf8(orvan.readAllStandardError());
  EXPECT_EQ(orvan.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(orvan.exitCode(), 0) << log.toStdString();
  EXPECT_TRUE(log.contains("[mirelo] status: waiting")) << log.toStdString();
  EXPECT_TRUE(log.contains("[mirelo] status: stopped")) << log.toStdString();
  EXPECT_TRUE(tv.waitClosed());
}

}  // namespace
}  // namespace orvan
