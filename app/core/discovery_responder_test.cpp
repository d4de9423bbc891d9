/*
 * Tests the UDP discovery responder and the host announcement helpers. Each fixture test starts a
 * responder on the fixed discovery port and binds a client to a free loopback port. Probe sends
 * one datagram and then runs the event loop, because the responder only reads in its readyRead
 * slot on this same thread. The last two tests need no fixture and check host-name trimming and
 * JSON escaping directly.
 */
#include "discovery_responder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>

namespace orvan {
namespace {

class DiscoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // argc and argv are static because QCoreApplication keeps references to them for as long as it
    // lives; the instance check creates the application only once for all suites.
    static int argc = 1;
    static char arg0[] = "core_test";
    static char* argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    // start throws std::runtime_error when the discovery port is already bound, so these tests
    // need that port free.
    responder.start();
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
  }

  // Sends `payload` to the responder and waits up to `ms` for a reply.
  std::optional<QNetworkDatagram> Probe(const QByteArray& payload, int ms = 1000) {
    client.writeDatagram(payload, QHostAddress::LocalHost, kDiscoveryPort);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      // Running events in 20 ms slices lets the responder's readyRead slot run; a payload that
      // gets no answer returns nullopt only after the whole wait.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (client.hasPendingDatagrams()) return client.receiveDatagram();
    }
    return std::nullopt;
  }

  HostAnnouncement announcement{"studio-pc", hostOsName(), kSignallingPort, true};
  DiscoveryResponder responder{announcement};
  QUdpSocket client;
};

TEST_F(DiscoveryTest, AnswersTheExactProbeWithTheAnnouncement) {
  auto reply = Probe(kDiscoveryProbe);
  ASSERT_TRUE(reply.has_value());
  // The reply leaves from the responder's bound socket, so its source port is the discovery port.
  EXPECT_EQ(reply->senderPort(), kDiscoveryPort);
  // Comparing exact bytes also checks the member order that OrderedJson keeps, not just the
  // values.
  EXPECT_EQ(reply->data(),
            QByteArray(R"({"type":"mirelo_host","name":"studio-pc","os":")") +
                hostOsName().toUtf8() + R"(","port":47801,"gamepad":true})");
  auto json = QJsonDocument::fromJson(reply->data()).object();
  EXPECT_EQ(json["port"].toInt(), 47801);
}

TEST_F(DiscoveryTest, IgnoresNearMisses) {
  // Each payload differs from the probe in one way: a trailing newline, lower case, a trailing
  // NUL, a UTF-8 byte-order mark, invalid UTF-8 and an empty datagram.
  const QByteArray near_misses[] = {
      QByteArray(kDiscoveryProbe) + "\n",
      QByteArray(kDiscoveryProbe).toLower(),
      QByteArray(kDiscoveryProbe) + QByteArray(1, '\0'),
      QByteArray("\xEF\xBB\xBF") + kDiscoveryProbe,
      QByteArray("\xFF\xFE"),
      QByteArray(),
  };
  for (const auto& payload : near_misses) {
    // A 150 ms wait per payload keeps the test short; the hex dump names the payload that got an
    // answer.
    EXPECT_FALSE(Probe(payload, 150).has_value()) << payload.toHex().toStdString();
  }
}

TEST_F(DiscoveryTest, RepliesToTheSourcePortOfEveryProbe) {
  QUdpSocket other;
  ASSERT_TRUE(other.bind(QHostAddress::LocalHost, 0));
  // Two probes from one socket check that onReadyRead drains every pending datagram, not just the
  // first.
  for (int i = 0; i < 2; ++i) {
    other.writeDatagram(kDiscoveryProbe, QHostAddress::LocalHost, kDiscoveryPort);
  }
  int replies = 0;
  QElapsedTimer timer;
  timer.start();
  while (replies < 2 && timer.elapsed() < 2000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    while (other.hasPendingDatagrams()) {
      QNetworkDatagram d = other.receiveDatagram();
      EXPECT_EQ(d.senderPort(), kDiscoveryPort);
      ++replies;
    }
  }
  EXPECT_EQ(replies, 2);
  // The fixture's client sent nothing here, so any datagram on it would mean a reply went to the
  // wrong port.
  EXPECT_FALSE(client.hasPendingDatagrams());
}

TEST_F(DiscoveryTest, StartFailsWhenThePortIsTakenAndStopIsRepeatable) {
  // stop runs twice on purpose: the second call finds no socket and must do nothing.
  responder.stop();
  responder.stop();
  EXPECT_FALSE(responder.isStarted());
  QUdpSocket squatter;
  // The squatter holds the port without sharing it, so the second responder's bind fails even with
  // ReuseAddressHint.
  ASSERT_TRUE(squatter.bind(QHostAddress::AnyIPv4, kDiscoveryPort, QUdpSocket::DontShareAddress));
  DiscoveryResponder second(announcement);
  EXPECT_THROW(second.start(), std::runtime_error);
  // A failed start leaves no socket, because socket_ is assigned only after bind succeeds.
  EXPECT_FALSE(second.isStarted());
}

TEST(HostDisplayName, DropsOnlyAFinalDotLocal) {
  const std::pair<const char*, const char*> cases[] = {
      {"studio-pc.local", "studio-pc"},
      {"studio.local.lan", "studio.local.lan"},
      {"studio-pc.LOCAL", "studio-pc.LOCAL"},
      {"studio-pc", "studio-pc"},
      {".local", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(hostDisplayName(in), QString(out)) << in;
}

TEST(HostAnnouncement, EscapesTheNameAsJson) {
  // The name mixes a non-ASCII letter, an apostrophe and double quotes; reading it back shows that
  // the quotes were escaped.
  HostAnnouncement a{QString::fromUtf8("Zoë's \"PC\""), "linux", 47801, false};
  auto json = QJsonDocument::fromJson(a.toJson()).object();
  EXPECT_EQ(json["name"].toString(), QString::fromUtf8("Zoë's \"PC\""));
  // The default of true means a missing member would fail the check, so false has to come from the
  // JSON.
  EXPECT_EQ(json["gamepad"].toBool(true), false);
}

}  // namespace
}  // namespace orvan
