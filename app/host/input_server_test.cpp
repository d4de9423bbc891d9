// InputServer on real loopback sockets, with a fake native side on the real "orvan/input"
// channel that records every call.
#include "input_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <mutex>
#include <set>

#include "app_poster.h"
#include "host_test_support.h"

namespace orvan {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing::Outcome;
using testing::pumpFor;
using testing::pumpUntil;
using testing::runTask;

// Makes sure the shared application exists before a poster is built from it.
QCoreApplication* app() {
  testing::ensureApp();
  return QCoreApplication::instance();
}

// The native side of "orvan/input", recording calls; its answers can be made to fail.
class FakeInjector {
 public:
  struct Call {
    std::string method;
    EncodableValue arguments;
  };

  // Every call is recorded before it is answered. Methods passed to fail get an error whose
  // message is the method name followed by "broke"; others get an empty success.
  explicit FakeInjector(Messenger& messenger) : channel_(messenger, kInputChannel) {
    channel_.SetMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> r) {
      std::lock_guard lock(mutex_);
      calls_.push_back({call.method, call.arguments});
      if (failing_.count(call.method) != 0) {
        r->Error("BROKEN", call.method + " broke");
      } else {
        r->Success();
      }
    });
  }

  void fail(const std::string& method) {
    std::lock_guard lock(mutex_);
    failing_.insert(method);
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Counts over a snapshot taken under the lock, so it can be polled while the handler runs.
  int count(const std::string& method) {
    int n = 0;
    for (const auto& call : calls()) n += call.method == method;
    return n;
  }
  // The byte lists of every "inject" so far.
  std::vector<EncodableBytes> injected() {
    std::vector<EncodableBytes> batches;
    for (const auto& call : calls()) {
      // Expects each inject argument to hold a byte list, as InputServer sends.
      if (call.method == "inject") batches.push_back(*call.arguments.Get<EncodableBytes>());
    }
    return batches;
  }
  size_t injectedBytes() {
    size_t n = 0;
    for (const auto& batch : injected()) n += batch.size();
    return n;
  }

 private:
  MethodChannel channel_;
  std::mutex mutex_;  // guards calls_ and failing_ (the handler runs on the channel's thread)
  std::vector<Call> calls_;
  std::set<std::string> failing_;
};

class InputServerTest : public ::testing::Test {
 protected:
  InputServerTest() {
    // Only loopback may connect by default, and start must report no error. The destructor stops
    // the server so the port is free for the next test.
    server.setAllowedPeer("127.0.0.1");
    EXPECT_TRUE(runTask(server.start()).error.value_or("").empty());
  }
  ~InputServerTest() override { runTask(server.stop()); }

  // A TV-side connection from `from`; waits until the server accepted it (its release step)
  // or refused it (closed).
  std::unique_ptr<QTcpSocket> connectFrom(const QString& from, bool expectAccepted = true) {
    // Acceptance is detected by one more releaseAll, since accepting always starts a release. The
    // count is taken first so an older call cannot satisfy the wait.
    int releases = fake.count("releaseAll");
    auto socket = std::make_unique<QTcpSocket>();
    // Binding the source address sets the peer address the server sees, so tests can pose as
    // different hosts on loopback.
    socket->bind(QHostAddress(from), 0);
    socket->connectToHost(QHostAddress("127.0.0.1"), kInputPort);
    if (expectAccepted) {
      EXPECT_TRUE(pumpUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
      EXPECT_TRUE(pumpUntil([&] { return fake.count("releaseAll") > releases; }));
    } else {
      EXPECT_TRUE(pumpUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
      EXPECT_EQ(socket->error(), QAbstractSocket::RemoteHostClosedError)
          << "a refused connection is accepted, then closed by the server";
    }
    return socket;
  }

  void send(QTcpSocket& socket, const QByteArray& bytes) {
    socket.write(bytes);
    // Flushing pushes the bytes to the socket at once instead of waiting for the event loop.
    socket.flush();
  }

  Messenger messenger{makeQtAppPoster(app())};
  FakeInjector fake{messenger};
  InputServer server{messenger};
};

QByteArray Counting(int from, int size) {
  QByteArray bytes;
  // Consecutive byte values show which part of the stream a batch carries; Counting(stream.size(),
  // n) continues where the last piece ended.
  for (int i = 0; i < size; ++i) bytes.append(static_cast<char>(from + i));
  return bytes;
}

TEST_F(InputServerTest, CutsTheStreamIntoWholeRecords) {
  struct Case {
    const char* name;
    std::vector<int> pieces;
    std::vector<size_t> injectedAfterEach;  // total bytes handed to "inject"
    std::vector<size_t> batches;
  };
  // For 3 + 9 + 4: 3 bytes inject nothing, 12 bytes yield one 8-byte batch with 4 left, then 8
  // bytes yield the second batch. For 20 at once: one 16-byte batch, and the 4 remaining bytes are
  // dropped at close.
  const Case cases[] = {
      {"3 + 9 + 4", {3, 9, 4}, {0, 8, 16}, {8, 8}},
      {"20 at once", {20}, {16}, {16}},
      {"record by record", {8, 8}, {8, 16}, {8, 8}},
      {"byte by byte", {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 8}, {8}},
      {"24 at once", {24}, {24}, {24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens a fresh connection, so leftover bytes from the previous case cannot carry
    // over. Counts are measured against the totals taken before it.
    auto tv = connectFrom("127.0.0.1");
    size_t before = fake.injected().size();
    size_t baseline = fake.injectedBytes();
    QByteArray stream;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      QByteArray piece = Counting(stream.size(), c.pieces[i]);
      stream += piece;
      send(*tv, piece);
      // A piece that completes no record must still have been read before the next one.
      if (c.injectedAfterEach[i] == (i == 0 ? 0 : c.injectedAfterEach[i - 1])) pumpFor(30);
      EXPECT_TRUE(
          pumpUntil([&] { return fake.injectedBytes() - baseline == c.injectedAfterEach[i]; }));
    }
    auto all = fake.injected();
    std::vector<size_t> sizes;
    EncodableBytes joined;
    for (size_t b = before; b < all.size(); ++b) {
      sizes.push_back(all[b].size());
      joined.insert(joined.end(), all[b].begin(), all[b].end());
    }
    EXPECT_EQ(sizes, c.batches);
    // The joined batches must equal the start of what was sent, in order and without gaps.
    EXPECT_EQ(joined, EncodableBytes(stream.begin(), stream.begin() + joined.size()));
    tv->disconnectFromHost();
    // Waiting for inactive shows the close was handled. The short pump then lets any late batch
    // show up before the count is compared.
    EXPECT_TRUE(pumpUntil([&] { return !server.active(); }));
    pumpFor(30);
    EXPECT_EQ(fake.injected().size(), all.size()) << "a trailing partial record is dropped";
  }
}

TEST_F(InputServerTest, ActiveFromTheFirstWholeRecordUntilTheClientLeaves) {
  int changes = 0;
  QObject::connect(&server, &InputServer::changed, [&] { ++changes; });
  auto tv = connectFrom("127.0.0.1");
  // Accepting alone does not make the server active.
  EXPECT_FALSE(server.active());
  send(*tv, Counting(0, 7));
  pumpFor(30);
  EXPECT_FALSE(server.active()) << "partial records never activate";
  int beforeRecord = changes;
  // This single byte completes the first record: 7 + 1 = 8.
  send(*tv, Counting(7, 1));
  ASSERT_TRUE(pumpUntil([&] { return server.active(); }));
  EXPECT_GT(changes, beforeRecord);

  int releases = fake.count("releaseAll");
  int beforeClose = changes;
  tv->disconnectFromHost();
  ASSERT_TRUE(pumpUntil([&] { return !server.active(); }));
  EXPECT_GT(changes, beforeClose);
  // Closing the client releases exactly once more.
  EXPECT_TRUE(pumpUntil([&] { return fake.count("releaseAll") == releases + 1; }));
}

TEST_F(InputServerTest, ASecondConnectionReplacesTheFirstAndReleases) {
  auto first = connectFrom("127.0.0.1");
  send(*first, QByteArray("\x01\x01\x1e\x00\x00\x00\x00\x00", 8));  // key A down
  ASSERT_TRUE(pumpUntil([&] { return server.active(); }));
  int releases = fake.count("releaseAll");
  auto second = connectFrom("127.0.0.1");
  // The release can be checked right away, because connectFrom already waited for it.
  EXPECT_EQ(fake.count("releaseAll"), releases + 1);
  EXPECT_TRUE(server.active()) << "unchanged until the new client's first record";
  EXPECT_TRUE(pumpUntil([&] { return first->state() == QAbstractSocket::UnconnectedState; }))
      << "the first client is dropped";
  send(*first, Counting(0, 8));  // whatever it still manages to send is ignored
  send(*second, Counting(100, 8));
  // Two batches in total, the first client's record and the second client's; the short pump checks
  // that no third one arrives.
  ASSERT_TRUE(pumpUntil([&] { return fake.injected().size() == 2; }));
  pumpFor(30);
  EXPECT_EQ(fake.injected().size(), 2u);
  QByteArray expected = Counting(100, 8);
  // The latest batch must come from the second client.
  EXPECT_EQ(fake.injected().back(), EncodableBytes(expected.begin(), expected.end()));
}

TEST_F(InputServerTest, AcceptsOnlyTheConnectedTv) {
  struct Case {
    const char* allowed;
    const char* from;
    bool accepted;
  };
  // An empty or unparsable allowed address refuses everyone. An IPv4-mapped allowed address
  // matches the plain IPv4 peer.
  const Case cases[] = {
      {"", "127.0.0.1", false},
      {"127.0.0.2", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.2", true},
      {"::ffff:127.0.0.2", "127.0.0.2", true},
      {"not an address", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.allowed) + " <- " + c.from);
    server.setAllowedPeer(c.allowed);
    size_t injected = fake.injected().size();
    auto tv = connectFrom(c.from, c.accepted);
    send(*tv, Counting(0, 8));
    if (c.accepted) {
      EXPECT_TRUE(pumpUntil([&] { return fake.injected().size() == injected + 1; }));
    } else {
      pumpFor(30);
      EXPECT_EQ(fake.injected().size(), injected);
      EXPECT_FALSE(server.active());
    }
    // Aborting and waiting for inactive resets the state before the next case. In a refused case
    // the server was never active, so the wait ends at once.
    tv->abort();
    pumpUntil([&] { return !server.active(); });
  }
}

TEST_F(InputServerTest, AStrangerDoesNotDisturbTheTv) {
  server.setAllowedPeer("127.0.0.2");
  auto tv = connectFrom("127.0.0.2");
  send(*tv, Counting(0, 8));
  ASSERT_TRUE(pumpUntil([&] { return server.active(); }));
  int releases = fake.count("releaseAll");
  // A refused stranger causes no release and leaves the TV's connection and active state
  // untouched.
  auto stranger = connectFrom("127.0.0.1", false);
  EXPECT_EQ(fake.count("releaseAll"), releases);
  send(*tv, Counting(8, 8));
  EXPECT_TRUE(pumpUntil([&] { return fake.injected().size() == 2; }));
  EXPECT_TRUE(server.active());
}

TEST_F(InputServerTest, ANewAllowedPeerDropsAClientFromAnotherAddress) {
  auto tv = connectFrom("127.0.0.1");
  send(*tv, Counting(0, 8));
  ASSERT_TRUE(pumpUntil([&] { return server.active(); }));
  int releases = fake.count("releaseAll");
  // Setting the same address again keeps the client connected and active.
  server.setAllowedPeer("127.0.0.1");  // the same TV again: kept
  pumpFor(30);
  EXPECT_TRUE(server.active());
  EXPECT_EQ(tv->state(), QAbstractSocket::ConnectedState);

  server.setAllowedPeer("");  // the TV left
  // Clearing the peer drops the client and clears active synchronously. Only the release and the
  // socket closing need events.
  EXPECT_FALSE(server.active());
  EXPECT_TRUE(pumpUntil([&] { return fake.count("releaseAll") == releases + 1; }));
  EXPECT_TRUE(pumpUntil([&] { return tv->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(InputServerTest, StopClosesEverythingThenReleases) {
  auto tv = connectFrom("127.0.0.1");
  send(*tv, Counting(0, 8));
  ASSERT_TRUE(pumpUntil([&] { return server.active(); }));
  int releases = fake.count("releaseAll");
  Outcome stopped = runTask(server.stop());
  ASSERT_TRUE(stopped.done);
  EXPECT_TRUE(stopped.error.value_or("").empty());
  // Checked right after runTask, which returns only once stop's awaited release has completed.
  EXPECT_EQ(fake.count("releaseAll"), releases + 1) << "stop waits for the release";
  EXPECT_FALSE(server.active());
  EXPECT_TRUE(pumpUntil([&] { return tv->state() == QAbstractSocket::UnconnectedState; }));

  QTcpSocket late;
  late.connectToHost(QHostAddress("127.0.0.1"), kInputPort);
  // With the listener closed the connection attempt fails, leaving the socket unconnected.
  EXPECT_TRUE(pumpUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }))
      << "nothing listens any more";

  // start works again after stop, since stop cleared server_.
  EXPECT_TRUE(runTask(server.start()).error.value_or("").empty()) << "and it can listen again";
}

TEST_F(InputServerTest, StartFailsReadablyWhenThePortIsTaken) {
  // The fixture's server stops first to free the port. The fixture destructor later calls stop
  // again on the stopped server.
  runTask(server.stop());
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, kInputPort));
  InputServer other(messenger);
  Outcome started = runTask(other.start());
  // The thrown message includes the port number, and runTask turns it into the outcome's error.
  EXPECT_THAT(started.error.value_or(""), HasSubstr("47805"));
  squatter.close();
}

TEST_F(InputServerTest, SetMonitorSendsAnInt32AndSwallowsFailures) {
  // Even with every setMonitor answer failing, each task finishes without error. The argument is a
  // bare int32 rather than a map.
  fake.fail("setMonitor");
  for (int monitor : {2, -1}) {
    Outcome outcome = runTask(server.setMonitor(monitor));
    EXPECT_TRUE(outcome.done);
    EXPECT_TRUE(outcome.error.value_or("").empty());
    auto calls = fake.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, "setMonitor");
    EXPECT_EQ(calls.back().arguments, EncodableValue(int32_t{monitor}));
  }
}

TEST_F(InputServerTest, AFailedReleaseIsLogged) {
  fake.fail("releaseAll");
  ::testing::internal::CaptureStderr();
  runTask(server.stop());
  std::string log = ::testing::internal::GetCapturedStderr();
  // The expected line is the log prefix, then the method name and the fake's error message.
  EXPECT_THAT(log, HasSubstr("[orvan-input] releaseAll failed: releaseAll broke\n"));
}

}  // namespace
}  // namespace orvan
