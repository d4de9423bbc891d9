/*
 * Checks the frame codec against fixed byte layouts and the accept helper against the standard's
 * handshake example. It then runs the client against Qt's own WebSocket server on loopback to
 * check the handshake, a round trip and the bound source address.
 */
#include "websocket_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace orvan::tv {
namespace {

TEST(WebSocketFrames, ClientFramesAreMaskedWithTheRightLength) {
  struct Case {
    qsizetype size;
    QByteArray header;  // first bytes before the mask
  };
  // Sizes on each side of the length forms: 125 is the largest 7-bit length (0x80|125 = 0xFD), 126
  // needs the 16-bit form (00 7E), and 70000 = 0x11170 needs the 64-bit form.
  const Case cases[] = {
      {0, QByteArray("\x81\x80", 2)},
      {125, QByteArray("\x81\xFD", 2)},
      {126, QByteArray("\x81\xFE\x00\x7E", 4)},
      {70000, QByteArray("\x81\xFF\x00\x00\x00\x00\x00\x01\x11\x70", 10)},
  };
  for (const Case& c : cases) {
    const QByteArray payload(c.size, 'a');
    const QByteArray frame = EncodeClientFrame(kText, payload, 0x01020304);
    EXPECT_EQ(frame.left(c.header.size()), c.header) << c.size;
    ASSERT_EQ(frame.size(), c.header.size() + 4 + c.size);
    EXPECT_EQ(frame.mid(c.header.size(), 4), QByteArray("\x01\x02\x03\x04", 4));
    if (c.size > 0) {
      // With mask 0x01020304 the first payload byte is XORed with 0x01.
      EXPECT_EQ(frame[c.header.size() + 4], char('a' ^ 0x01));
    }
  }
}

TEST(WebSocketFrames, ReadsServerFramesAndWaitsForMissingBytes) {
  struct Case {
    const char* what;
    QByteArray bytes;
    qsizetype used;
    int opcode;
    QByteArray payload;
  };
  // 256 bytes behind a 16-bit length field of 0x0100.
  const QByteArray big = QByteArray("\x81\x7E\x01\x00", 4) + QByteArray(256, 'x');
  // The cut cases expect 0, so the caller waits for more bytes; a set mask bit from the server
  // gives -1.
  const Case cases[] = {
      {"short text", QByteArray("\x81\x02hi", 4), 4, kText, "hi"},
      {"16-bit length", big, big.size(), kText, QByteArray(256, 'x')},
      {"ping", QByteArray("\x89\x00", 2), 2, kPing, ""},
      {"header cut", QByteArray("\x81", 1), 0, 0, ""},
      {"payload cut", QByteArray("\x81\x05hi", 4), 0, 0, ""},
      {"masked by the server", QByteArray("\x81\x82\x00\x00\x00\x00hi", 8), -1, 0, ""},
  };
  for (const Case& c : cases) {
    WebSocketFrame frame;
    EXPECT_EQ(DecodeServerFrame(c.bytes, frame), c.used) << c.what;
    if (c.used <= 0) continue;
    EXPECT_EQ(frame.opcode, c.opcode) << c.what;
    EXPECT_EQ(frame.payload, c.payload) << c.what;
  }
}

TEST(WebSocketFrames, AcceptKeyOfTheStandardExample) {
  EXPECT_EQ(WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Against Qt's WebSocket server on loopback, from the second loopback address.
TEST(WebSocketClient, TalksToARealServerFromTheBoundAddress) {
  int argc = 0;
  // The client and server need an application object for their sockets and the processEvents loop
  // below.
  QCoreApplication app(argc, nullptr);
  QWebSocketServer server("test", QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QString peer;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
    QWebSocket* socket = server.nextPendingConnection();
    socket->setParent(&server);
    // Recorded to show the client spoke from the bound address rather than 127.0.0.1.
    peer = socket->peerAddress().toString();
    QObject::connect(socket, &QWebSocket::textMessageReceived,
                     [socket](const QString& text) { socket->sendTextMessage("echo:" + text); });
  });
  WebSocketClient client;
  QStringList received;
  bool opened = false;
  QObject::connect(&client, &WebSocketClient::opened, [&] {
    opened = true;
    // 300 characters exceed 125, so the client's 16-bit length form is checked against a real
    // server.
    client.sendText(QString(300, 'z'));
  });
  QObject::connect(&client, &WebSocketClient::textReceived,
                   [&](const QString& t) { received << t; });
  client.open("127.0.0.1", server.serverPort(), "127.0.0.2");
  QElapsedTimer timer;
  timer.start();
  while (received.isEmpty() && timer.elapsed() < 5000) app.processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(opened);
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received[0], "echo:" + QString(300, 'z'));
  EXPECT_EQ(peer, "127.0.0.2");
  client.close();
}

}  // namespace
}  // namespace orvan::tv
