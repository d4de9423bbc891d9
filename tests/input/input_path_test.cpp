// End to end on Linux: records sent by a "TV" over TCP come out as real X input events, bound
// and confined to the streamed monitor, and everything held is let go when the TV drops.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpSocket>

#include "app_poster.h"
#include "host_test_support.h"
#include "input_plugin.h"
#include "input_server.h"
#include "x_server.h"

// X headers last: their macros (None, Bool, Status) clash with Qt and GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvan {
namespace {

using testing::pumpUntil;

QCoreApplication* app() {
  testing::ensureApp();
  return QCoreApplication::instance();
}

// ASSERT_* here return only from this helper: a failed task marks the test failed, but the caller
// carries on.
void runTask(QCoro::Task<> task) {
  const testing::Outcome outcome = testing::runTask(std::move(task));
  ASSERT_TRUE(outcome.done);
  ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
}

// Packs one 8-byte little-endian record: type, pressed, code low and high byte, dx low and high,
// dy low and high. For example, Record(2, 0, 0, -5000, 0) gives 02 00 00 00 78 EC 00 00.
QByteArray Record(uint8_t type, uint8_t pressed, uint16_t code, int16_t dx = 0, int16_t dy = 0) {
  const char bytes[8] = {static_cast<char>(type), static_cast<char>(pressed),
                         static_cast<char>(code), static_cast<char>(code >> 8),
                         static_cast<char>(dx),   static_cast<char>(dx >> 8),
                         static_cast<char>(dy),   static_cast<char>(dy >> 8)};
  return QByteArray(bytes, 8);
}

class InputPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    x_ = test::XServer::StartXvfb(3840, 1080, error);
    ASSERT_TRUE(x_) << error;
    ASSERT_TRUE(x_->AddMonitor("M0", {0, 0, 1920, 1080}, true, error, "screen")) << error;
    ASSERT_TRUE(x_->AddMonitor("M1", {1920, 0, 1920, 1080}, false, error)) << error;
    display_env_ = std::make_unique<test::ScopedEnv>("DISPLAY", x_->display());

    observer_ = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(observer_, nullptr);
    Window root = DefaultRootWindow(observer_);
    XSetWindowAttributes attributes{};
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask;
    // The listener covers both monitors (3840x1080 from the origin) and selects key and button
    // events, so it sees every injected press and release.
    listener_ = XCreateWindow(observer_, root, 0, 0, 3840, 1080, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWEventMask, &attributes);
    XMapRaised(observer_, listener_);
    // Syncing after the map makes the window viewable before it takes the focus, which X requires
    // of a focus window.
    XSync(observer_, False);
    XSetInputFocus(observer_, listener_, RevertToParent, CurrentTime);
    XSync(observer_, False);

    messenger_ = std::make_unique<Messenger>(makeQtAppPoster(app()));
    RegisterInputPlugin(*messenger_);
    server_ = std::make_unique<InputServer>(*messenger_);
    server_->setAllowedPeer("127.0.0.1");
    runTask(server_->start());
  }

  void TearDown() override {
    // The server is stopped before it is destroyed, and the plugin is unregistered before the
    // messenger it was registered with goes away.
    if (server_) runTask(server_->stop());
    server_.reset();
    UnregisterInputPlugin();
    messenger_.reset();
    if (observer_ != nullptr) XCloseDisplay(observer_);
  }

  std::unique_ptr<QTcpSocket> connectFrom(const char* from) {
    auto socket = std::make_unique<QTcpSocket>();
    // Binding first makes `from` the source address the server sees, so a test can pose as another
    // machine on loopback.
    socket->bind(QHostAddress(from), 0);
    socket->connectToHost(QHostAddress("127.0.0.1"), kInputPort);
    return socket;
  }

  std::unique_ptr<QTcpSocket> connectTv(const char* from) {
    auto socket = connectFrom(from);
    EXPECT_TRUE(pumpUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
    return socket;
  }

  // The key or button events the listener got within `timeoutMs`, as "press a", "release 1".
  std::vector<std::string> Events(size_t count, int timeoutMs = 3000) {
    std::vector<std::string> events;
    pumpUntil(
        [&] {
          // Drains queued events until `count` key or button events are collected, and drops other
          // event types uncounted. On timeout it returns what it has, so a shorter list means
          // events went missing.
          while (XPending(observer_) > 0 && events.size() < count) {
            XEvent event;
            XNextEvent(observer_, &event);
            if (event.type == KeyPress || event.type == KeyRelease) {
              // Group 0, level 0 gives the unshifted keysym, so a key pressed with Shift held
              // still reads "a".
              KeySym keysym = XkbKeycodeToKeysym(observer_, event.xkey.keycode, 0, 0);
              events.push_back(std::string(event.type == KeyPress ? "press " : "release ") +
                               XKeysymToString(keysym));
            } else if (event.type == ButtonPress || event.type == ButtonRelease) {
              events.push_back(std::string(event.type == ButtonPress ? "press " : "release ") +
                               std::to_string(event.xbutton.button));
            }
          }
          return events.size() >= count;
        },
        timeoutMs);
    return events;
  }

  std::pair<int, int> Pointer() {
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    XQueryPointer(observer_, DefaultRootWindow(observer_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  bool PointerBecomes(std::pair<int, int> expected) {
    return pumpUntil([&] { return Pointer() == expected; });
  }

  std::unique_ptr<test::XServer> x_;
  std::unique_ptr<test::ScopedEnv> display_env_;
  Display* observer_ = nullptr;
  Window listener_ = 0;
  std::unique_ptr<Messenger> messenger_;
  std::unique_ptr<InputServer> server_;
};

TEST_F(InputPathTest, TvInputIsInjectedConfinedAndReleasedWhenTheTvDrops) {
  runTask(server_->setMonitor(1));
  auto tv = connectTv("127.0.0.1");
  QByteArray stream = Record(2, 0, 0, 1, 0) + Record(2, 0, 0, -5000, 0) +  // confined move
                      Record(1, 1, 0x2A) + Record(1, 1, 0x1E) + Record(1, 0, 0x1E) +
                      Record(9, 1, 0x1E) +  // unknown type: skipped
                      Record(3, 1, 0);
  // Split mid-record: whole records only reach the injector.
  tv->write(stream.left(13));
  // The first 13 bytes are one whole record plus 5 bytes of the second, so the server must hold
  // the partial record until the rest arrives.
  tv->flush();
  // Runs the event loop for 30 ms so the first part is delivered on its own.
  pumpUntil([] { return false; }, 30);
  tv->write(stream.mid(13));
  tv->flush();
  // The three key records and the button record give these four events in order; the type 9 record
  // adds none.
  EXPECT_EQ(Events(4),
            (std::vector<std::string>{"press Shift_L", "press a", "release a", "press 1"}));
  // Monitor 1 spans x 1920 to 3839 with its centre at (2880, 540); moving +1 and then -5000 would
  // pass 1920 and is clamped there.
  EXPECT_TRUE(PointerBecomes({1920, 540})) << "centred on monitor 1, pushed to its left edge";
  EXPECT_TRUE(server_->active());

  tv->abort();  // the TV drops with Shift and the left button held
  // Shift and button 1 were pressed and never released, so the drop must release both.
  EXPECT_EQ(Events(2), (std::vector<std::string>{"release Shift_L", "release 1"}));
  EXPECT_TRUE(pumpUntil([&] { return !server_->active(); }));
  char keys[32];
  // The 32 bytes hold one bit per keycode; all zero means no key is down.
  XQueryKeymap(observer_, keys);
  for (char byte : keys) EXPECT_EQ(byte, 0);

  auto next = connectTv("127.0.0.1");
  next->write(Record(2, 0, 0, -500, 0));
  next->flush();
  // The new TV starts at monitor 1's centre again: 2880 - 500 = 2380, still inside the monitor.
  EXPECT_TRUE(PointerBecomes({2380, 540})) << "still bound: the next TV is centred again";
}

TEST_F(InputPathTest, AMachineOtherThanTheTvTypesNothing) {
  auto stranger = connectFrom("127.0.0.2");
  stranger->write(Record(1, 1, 0x1E) + Record(1, 0, 0x1E));
  stranger->flush();
  // The server is expected to close the stranger's connection without injecting its press and
  // release.
  EXPECT_TRUE(pumpUntil([&] { return stranger->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(Events(1, 200).empty());
  EXPECT_FALSE(server_->active());
}

}  // namespace
}  // namespace orvan
