/*
 * Tests the session object end to end on loopback: a fake native side on the real messenger
 * reports two monitors, the host binds its real listeners, and a TvClient speaks JSON to it over a
 * WebSocket. Each test starts the host through runTask, drives it with messages or raw sockets,
 * pumps the event loop until a condition holds, then checks the host's readers and the replies it
 * got. The host is built with a null WebRTC library, so every display and thumbnail here comes
 * from the fake native monitors.
 */
#include "host_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include "app_poster.h"
#include "host_test_support.h"

namespace orvan {
namespace {

using testing::FakeMonitor;
using testing::pumpFor;
using testing::pumpUntil;
using testing::runTask;
using testing::TvClient;

class HostServerTest : public ::testing::Test {
 protected:
  // The application must exist before any fixture member is built, because the messenger's poster
  // is made from QCoreApplication::instance() each time a test constructs the fixture.
  static void SetUpTestSuite() { testing::ensureApp(); }

  void SetUp() override {
    // Both monitors share one model name; the first is primary at the origin and the second sits
    // to its right at x 2560, which the hello test reads back as the second display's x.
    native.setMonitors({{2560, 1440, true, 0, 0, "ACME VIEWPRO 27"},
                        {1920, 1200, false, 2560, 0, "ACME VIEWPRO 27"}});
  }

  // ASSERT inside a void helper only returns from the helper, so a test calling this goes on after
  // a failed start.
  void startHost() {
    auto outcome = runTask(host.start());
    ASSERT_TRUE(outcome.done);
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
  }

  void TearDown() override {
    // Shutdown runs only while the signalling listener is up; a start that failed on the TCP port
    // leaves nothing to shut down.
    if (host.listening()) {
      EXPECT_TRUE(runTask(host.shutdown()).done);
    }
    // Gives pending socket closes time to be processed before the next test binds port 47801
    // again.
    pumpFor(20);
  }

  // A connected TV that said hello and got its displays and thumbnails.
  std::unique_ptr<TvClient> helloTv(QJsonObject hello = {{"type", "hello"}}) {
    auto tv = std::make_unique<TvClient>();
    EXPECT_TRUE(tv->open());
    tv->send(hello);
    // Only the displays reply is awaited; the thumbs that follow may still be in flight, so
    // callers drain with takeAll before counting replies.
    EXPECT_TRUE(tv->next("displays").has_value());
    return tv;
  }

  // Declaration order is construction order: the messenger must exist before the fake native side
  // and the host, which both receive it by reference.
  Messenger messenger{makeQtAppPoster(QCoreApplication::instance())};
  testing::FakeNative native{messenger};
  HostServer host{messenger, nullptr};
};

TEST_F(HostServerTest, StartsWaitingAndAnswersHelloWithDisplaysAndThumbs) {
  startHost();
  EXPECT_EQ(host.status(), HostStatus::waiting);
  EXPECT_TRUE(host.nativeAvailable());
  // Thumbnails are gathered right after start, with no TV connected: one per monitor, so two here.
  ASSERT_TRUE(pumpUntil([&] { return host.thumbnails().size() == 2; }));

  TvClient tv;
  ASSERT_TRUE(tv.open());
  ASSERT_TRUE(pumpUntil([&] { return host.status() == HostStatus::tvConnected; }));
  EXPECT_EQ(host.statusDetail(), QString("127.0.0.1"));
  tv.send({{"type", "hello"}, {"screenWidth", 3840}, {"screenHeight", 2160},
           {"name", "Living room"}, {"model", "QX-55"}});
  auto displays = tv.next("displays");
  ASSERT_TRUE(displays.has_value());
  const QJsonArray list = displays->value("displays").toArray();
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].toObject().value("id").toString(), "native:0");
  // The model name in upper case comes back recased and followed by the monitor's size.
  EXPECT_EQ(list[0].toObject().value("name").toString(),
            QString::fromUtf8("Acme Viewpro 27 \u00B7 2560\u00D71440"));
  EXPECT_EQ(list[1].toObject().value("x").toInt(), 2560);
  EXPECT_EQ(list[1].toObject().value("height").toInt(), 1200);
  auto thumbs = tv.next("thumbs");
  ASSERT_TRUE(thumbs.has_value());
  // Thumbnails travel as base64 of the bytes the fake native side returns for each monitor, keyed
  // by display id.
  EXPECT_EQ(thumbs->value("thumbs").toObject().value("native:1").toString(),
            QByteArray("\xFF\xD8\x01\xFF\xD9").toBase64());
  EXPECT_EQ(host.tvScreen(), QSize(3840, 2160));
  EXPECT_EQ(host.tvName(), QString("Living room"));
  EXPECT_EQ(host.tvModel(), QString("QX-55"));
  EXPECT_FALSE(host.streamResolution().has_value());  // a 4K TV keeps the PC's own mode
}

TEST_F(HostServerTest, HelloDefaultsToFullHd) {
  startHost();
  auto tv = helloTv({{"type", "hello"}, {"name", "Kitchen"}});
  EXPECT_EQ(host.tvScreen(), QSize(1920, 1080));
  EXPECT_EQ(host.tvName(), QString("Kitchen"));
  EXPECT_FALSE(host.tvModel().has_value());
  // Without a screen size in the hello the 1920x1080 default stays, and a Full HD TV gets an
  // explicit stream mode where the 4K TV above got none.
  EXPECT_EQ(host.streamResolution(), QSize(1920, 1080));
}

struct BadMessage {
  const char* text;
  bool errorReply;
};

TEST_F(HostServerTest, BadMessagesGetOneErrorOrNothingAndStoreNothing) {
  startHost();
  auto tv = helloTv({{"type", "hello"}, {"screenWidth", 1280}, {"screenHeight", 720}});
  tv->takeAll();
  // A size must be written as an integer literal: 1920.0, 1.92e3 and 1E3 are refused though their
  // values are whole, and 99999999999 is refused as too large. Input that is not an object, has no
  // string type or has an unknown type is dropped without a reply, as are an answer and an ice
  // whose candidate fields are all null.
  const BadMessage cases[] = {
      {R"({"type":"hello","screenWidth":1920.5})", true},
      {R"({"type":"hello","screenWidth":1.92e3})", true},
      {R"({"type":"hello","screenWidth":1920.0})", true},
      {R"({"type":"hello","name":"a\"b","screenHeight":1E3})", true},
      {R"({"type":"hello","screenHeight":"1080"})", true},
      {R"({"type":"hello","screenWidth":99999999999})", true},
      {R"({"type":"hello","name":42})", true},
      {R"({"type":"start"})", true},
      {R"({"type":"start","displayId":7})", true},
      {R"({"type":"start","displayId":"native:x"})", true},
      {R"({"type":"ice"})", true},
      {R"({"type":"ice","candidate":{"sdpMLineIndex":"0"}})", true},
      {R"({"type":"answer"})", false},
      {R"({"type":"ice","candidate":{"candidate":null,"sdpMid":null,"sdpMLineIndex":null}})", false},
      {R"({"type":"dance"})", false},
      {R"({"type":5})", false},
      {R"({"screenWidth":1})", false},
      {R"([1,2,3])", false},
      {R"(not json)", false},
      {R"("hello")", false},
      {R"({"type":"hello")", false},
  };
  for (const auto& c : cases) {
    tv->sendText(QString::fromUtf8(c.text));
    // A missing reply can only be checked over a window, so each case waits 60 ms before its
    // replies are collected.
    pumpFor(60);
    QList<QJsonObject> replies = tv->takeAll();
    // The 3-second thumbnail refresh may speak in between.
    replies.removeIf([](const QJsonObject& m) { return m.value("type") == "thumbs"; });
    if (c.errorReply) {
      ASSERT_EQ(replies.size(), 1) << c.text;
      EXPECT_EQ(replies[0].value("type").toString(), "error") << c.text;
      EXPECT_FALSE(replies[0].value("message").toString().isEmpty()) << c.text;
      // Every refused message puts the host into the error status while the TV stays connected.
      EXPECT_EQ(host.status(), HostStatus::error) << c.text;
    } else {
      EXPECT_TRUE(replies.isEmpty()) << c.text;
    }
  }
  // A binary frame is ignored even when it carries a valid hello.
  tv->socket.sendBinaryMessage(QByteArray("{\"type\":\"hello\"}"));
  pumpFor(60);
  QList<QJsonObject> replies = tv->takeAll();
  replies.removeIf([](const QJsonObject& m) { return m.value("type") == "thumbs"; });
  EXPECT_TRUE(replies.isEmpty());
  EXPECT_EQ(host.tvScreen(), QSize(1280, 720));  // nothing of the bad hellos was stored
  EXPECT_TRUE(host.tvConnected());
}

TEST_F(HostServerTest, NewTvReplacesTheOldOne) {
  startHost();
  auto first = helloTv({{"type", "hello"}, {"name", "First"}});
  first->send({{"type", "start"}, {"displayId", "native:0"}});
  // Waiting for audio, which follows video, makes sure the stream has fully started before the
  // second TV arrives.
  ASSERT_TRUE(first->next("audio").has_value());
  ASSERT_EQ(host.status(), HostStatus::streaming);

  TvClient second;
  ASSERT_TRUE(second.open());
  ASSERT_TRUE(first->waitClosed());
  // The replaced TV is closed with code 1001 and reason "replaced", and the native stream it
  // started is stopped.
  EXPECT_EQ(first->closeCode, 1001);
  EXPECT_EQ(first->closeReason, "replaced");
  ASSERT_TRUE(pumpUntil([&] { return host.status() == HostStatus::tvConnected; }));
  EXPECT_EQ(host.statusDetail(), QString("127.0.0.1"));
  EXPECT_FALSE(host.currentDisplayId().has_value());
  EXPECT_FALSE(host.tvName().has_value());
  const auto methods = native.methods();
  EXPECT_NE(std::find(methods.begin(), methods.end(), "stop"), methods.end());
  pumpFor(100);  // the old connection's late close changes nothing
  EXPECT_TRUE(host.tvConnected());
  EXPECT_EQ(host.status(), HostStatus::tvConnected);
}

TEST_F(HostServerTest, DisconnectClearsTheTvButKeepsItsScreen) {
  startHost();
  auto tv = helloTv({{"type", "hello"}, {"screenWidth", 1280}, {"screenHeight", 720},
                     {"name", "Den"}, {"model", "M1"}});
  tv->socket.close();
  ASSERT_TRUE(pumpUntil([&] { return host.status() == HostStatus::waiting; }));
  EXPECT_FALSE(host.tvConnected());
  EXPECT_FALSE(host.tvName().has_value());
  EXPECT_FALSE(host.tvModel().has_value());
  EXPECT_FALSE(host.tvAddress().has_value());
  // A disconnect clears the name, model and address, but the last reported screen size is kept.
  EXPECT_EQ(host.tvScreen(), QSize(1280, 720));
}

TEST_F(HostServerTest, PlainHttpGets404AndUpgradeWorksOnAnyPath) {
  startHost();
  // A plain HTTP request on any path gets a 404 with an empty body, after which the host closes
  // the connection.
  for (const char* path : {"/", "/index.html", "/ws"}) {
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, 47801);
    ASSERT_TRUE(pumpUntil([&] { return http.state() == QAbstractSocket::ConnectedState; }));
    http.write(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: pc\r\n\r\n");
    QByteArray response;
    // Reads while waiting for the close, then once more, so bytes that arrive together with the
    // close are not lost.
    pumpUntil([&] {
      response += http.readAll();
      return http.state() == QAbstractSocket::UnconnectedState;
    });
    response += http.readAll();
    EXPECT_TRUE(response.startsWith("HTTP/1.1 404")) << response.toStdString();
    EXPECT_TRUE(response.endsWith("\r\n\r\n")) << "empty body expected";
  }
  // The WebSocket upgrade is accepted whatever the path and query are.
  TvClient tv(QStringLiteral("/any/path?x=1"));
  EXPECT_TRUE(tv.open());
  EXPECT_TRUE(pumpUntil([&] { return host.tvConnected(); }));
}

TEST_F(HostServerTest, StartFailsWhenTheSignallingPortIsTaken) {
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, 47801));
  auto outcome = runTask(host.start());
  ASSERT_TRUE(outcome.done);
  EXPECT_TRUE(outcome.error.has_value());
  // When the signalling port is taken, start reports an error, nothing is listening and the status
  // stays stopped.
  EXPECT_FALSE(host.listening());
  EXPECT_EQ(host.status(), HostStatus::stopped);
}

TEST_F(HostServerTest, StartFailsWhenTheDiscoveryPortIsTakenButKeepsTheListener) {
  QUdpSocket squatter;
  ASSERT_TRUE(squatter.bind(QHostAddress::AnyIPv4, 47800));
  auto outcome = runTask(host.start());
  ASSERT_TRUE(outcome.done);
  EXPECT_TRUE(outcome.error.has_value());
  // The discovery port is bound after the signalling listener, so its failure leaves the listener
  // running while the status still stays stopped.
  EXPECT_TRUE(host.listening());
  EXPECT_EQ(host.status(), HostStatus::stopped);
}

TEST_F(HostServerTest, ShutdownWithoutTvEndsStopped) {
  startHost();
  ASSERT_TRUE(runTask(host.shutdown()).done);
  EXPECT_EQ(host.status(), HostStatus::stopped);
  EXPECT_FALSE(host.listening());
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, 47801);
  // After shutdown, no connection to the signalling port succeeds within 500 ms.
  EXPECT_FALSE(probe.waitForConnected(500));
}

}  // namespace
}  // namespace orvan
