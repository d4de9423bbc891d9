// The XTest backend on a real X server: what the injection produces is observed as X events
// on a second connection, the way an application sees them.
// GoogleTest comes before the X headers: their macros (None, Bool) break its templates.
#include <gtest/gtest.h>

#include "xtest_backend.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "input_injector.h"
#include "x_server.h"

namespace orvan {
namespace {

constexpr int kScreenWidth = 3840;
constexpr int kScreenHeight = 1080;

std::vector<uint8_t> Record(uint8_t type, uint8_t pressed, uint16_t code, int16_t dx = 0,
                            int16_t dy = 0) {
  auto u = [](int v) { return static_cast<uint8_t>(v & 0xFF); };
  return {type, pressed, u(code), u(code >> 8), u(dx), u(dx >> 8), u(dy), u(dy >> 8)};
}

class XTestBackendTest : public ::testing::Test {
 protected:
  // One X server for the suite: two side-by-side monitors, M0 (primary) at 0, M1 at 1920.
  static void SetUpTestSuite() {
    std::string error;
    server_ = test::XServer::StartXvfb(kScreenWidth, kScreenHeight, error).release();
    ASSERT_NE(server_, nullptr) << error;
    ASSERT_TRUE(server_->AddMonitor("M0", {0, 0, 1920, 1080}, true, error, "screen")) << error;
    ASSERT_TRUE(server_->AddMonitor("M1", {1920, 0, 1920, 1080}, false, error)) << error;
    display_env_ = new test::ScopedEnv("DISPLAY", server_->display());
  }
  static void TearDownTestSuite() {
    delete display_env_;
    delete server_;
  }

  void SetUp() override {
    observer_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(observer_, nullptr);
    root_ = DefaultRootWindow(observer_);
    listener_ = MapWindow(0, 0, kScreenWidth, kScreenHeight);
    XSetInputFocus(observer_, listener_, RevertToParent, CurrentTime);
    XWarpPointer(observer_, None, root_, 0, 0, 0, 0, 100, 100);
    XSync(observer_, False);
    Drain();
    auto backend = std::make_unique<XTestBackend>();
    backend_ = backend.get();
    injector_ = std::make_unique<InputInjector>(std::move(backend));
  }

  void TearDown() override {
    injector_.reset();
    if (observer_ != nullptr) XCloseDisplay(observer_);
  }

  Window MapWindow(int x, int y, int width, int height) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    Window window = XCreateWindow(observer_, root_, x, y, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWEventMask, &attributes);
    XMapRaised(observer_, window);
    XEvent event;
    EXPECT_TRUE(NextEvent(event, {MapNotify}));
    return window;
  }

  // The next event of one of `types`, waiting at most two seconds.
  bool NextEvent(XEvent& event, std::initializer_list<int> types) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(observer_) > 0) {
        XNextEvent(observer_, &event);
        for (int type : types) {
          if (event.type == type) return true;
        }
      }
      pollfd p{ConnectionNumber(observer_), POLLIN, 0};
      poll(&p, 1, 20);
    }
    return false;
  }

  void Drain() {
    XSync(observer_, False);
    XEvent event;
    while (XPending(observer_) > 0) XNextEvent(observer_, &event);
  }

  void Inject(const std::vector<uint8_t>& record) {
    injector_->Inject(record.data(), record.size());
  }

  // Requests of the injecting connection and of ours are not ordered with each other: wait
  // (at most two seconds) until the server shows the expected state.
  bool Eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(1000);
    }
    return true;
  }

  void ExpectPointer(InputPoint expected) {
    Eventually([&] { return Pointer() == expected; });
    EXPECT_EQ(Pointer(), expected);
  }

  InputPoint Pointer() {
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    XQueryPointer(observer_, root_, &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  // Button events that reach the listener, as (button, pressed) pairs.
  std::vector<std::pair<unsigned, bool>> Buttons(size_t count) {
    std::vector<std::pair<unsigned, bool>> seen;
    XEvent event;
    while (seen.size() < count && NextEvent(event, {ButtonPress, ButtonRelease})) {
      seen.emplace_back(event.xbutton.button, event.type == ButtonPress);
    }
    return seen;
  }

  static test::XServer* server_;
  static test::ScopedEnv* display_env_;
  Display* observer_ = nullptr;
  Window root_ = 0;
  Window listener_ = 0;
  XTestBackend* backend_ = nullptr;
  std::unique_ptr<InputInjector> injector_;
};

test::XServer* XTestBackendTest::server_ = nullptr;
test::ScopedEnv* XTestBackendTest::display_env_ = nullptr;

TEST_F(XTestBackendTest, KeysByScanCode) {
  struct Case {
    uint16_t code;
    KeySym keysym;
  };
  const Case cases[] = {
      {0x001E, XK_a},        {0x0010, XK_q},         {0x0002, XK_1},         {0x001C, XK_Return},
      {0xE01C, XK_KP_Enter}, {0x001D, XK_Control_L}, {0xE01D, XK_Control_R}, {0xE11D, XK_Control_L},
      {0x002A, XK_Shift_L},  {0x0039, XK_space},     {0xE048, XK_Up},        {0xE04B, XK_Left},
      {0xE053, XK_Delete},   {0xE05B, XK_Super_L},   {0x003B, XK_F1},        {0x0058, XK_F12},
      {0x0001, XK_Escape},   {0xE038, XK_Alt_R},     {0xE035, XK_KP_Divide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code);
    Inject(Record(1, 1, c.code));
    Inject(Record(1, 0, c.code));
    XEvent press, release;
    ASSERT_TRUE(NextEvent(press, {KeyPress}));
    ASSERT_TRUE(NextEvent(release, {KeyRelease}));
    EXPECT_EQ(press.xkey.keycode, release.xkey.keycode);
    KeySym keysym = XkbKeycodeToKeysym(observer_, static_cast<KeyCode>(press.xkey.keycode), 0, 0);
    EXPECT_EQ(keysym, c.keysym) << XKeysymToString(keysym);
  }
  EXPECT_EQ(backend_->KeycodeFor(0x00, false), 0) << "no key for scan code 0";
  EXPECT_EQ(backend_->KeycodeFor(0x7F, true), 0);
}

TEST_F(XTestBackendTest, RelativeMovesAreExact) {
  InputPoint start = Pointer();
  const std::pair<int16_t, int16_t> moves[] = {{10, 5}, {-3, 0}, {0, -4}, {250, 100}};
  InputPoint expected = start;
  for (auto [dx, dy] : moves) {
    Inject(Record(2, 0, 0, dx, dy));
    expected = {expected.x + dx, expected.y + dy};
    XEvent event;
    ASSERT_TRUE(NextEvent(event, {MotionNotify}));
    Drain();
    ExpectPointer(expected);
  }
}

TEST_F(XTestBackendTest, ButtonsAndWheel) {
  for (uint8_t button = 0; button < 5; ++button) {
    Inject(Record(3, 1, button));
    Inject(Record(3, 0, button));
  }
  Inject(Record(3, 1, 7));  // not a button: nothing
  using Seen = std::vector<std::pair<unsigned, bool>>;
  EXPECT_EQ(Buttons(10), (Seen{{1, true},
                               {1, false},
                               {3, true},
                               {3, false},
                               {2, true},
                               {2, false},
                               {8, true},
                               {8, false},
                               {9, true},
                               {9, false}}));

  struct WheelCase {
    uint8_t type;
    int16_t delta;
    Seen clicks;
  };
  const WheelCase wheel[] = {
      {4, 120, {{4, true}, {4, false}}},
      {4, -240, {{5, true}, {5, false}, {5, true}, {5, false}}},
      {4, 60, {}},
      {4, 60, {{4, true}, {4, false}}},  // the two halves make one click
      {5, 120, {{7, true}, {7, false}}},
      {5, -120, {{6, true}, {6, false}}},
  };
  for (const auto& c : wheel) {
    SCOPED_TRACE(c.delta);
    Inject(Record(c.type, 0, static_cast<uint16_t>(c.delta)));
    EXPECT_EQ(Buttons(c.clicks.size()), c.clicks);
  }
  Drain();
}

TEST_F(XTestBackendTest, ConfinesToTheBoundMonitorUntilReleased) {
  struct Case {
    int32_t monitor;
    InputRect bounds;
    int16_t outward_dx;  // a push that leaves the monitor once it is free
  };
  const Case cases[] = {{1, {1920, 0, 3840, 1080}, -5000}, {0, {0, 0, 1920, 1080}, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monitor);
    injector_ = std::make_unique<InputInjector>(std::make_unique<XTestBackend>());
    injector_->SetMonitor(c.monitor);
    Inject(Record(2, 0, 0, 1, 0));
    const int32_t mid_x = (c.bounds.left + c.bounds.right) / 2;
    ExpectPointer({mid_x + 1, 540});  // centred on the monitor, then moved
    const int32_t l = c.bounds.left, r = c.bounds.right - 1, b = c.bounds.bottom - 1;
    const struct {
      int16_t dx, dy;
      InputPoint expected;
    } pushes[] = {{-5000, 0, {l, 540}},    {5000, 5000, {r, b}},    {-300, -30000, {r - 300, 0}},
                  {-30000, 30000, {l, b}}, {30000, -30000, {r, 0}}, {-100, 100, {r - 100, 100}}};
    for (const auto& push : pushes) {
      Inject(Record(2, 0, 0, push.dx, push.dy));
      SCOPED_TRACE(::testing::Message() << push.dx << "," << push.dy);
      ExpectPointer(push.expected);
    }
    injector_->ReleaseAll();
    Inject(Record(2, 0, 0, c.outward_dx, 0));
    EXPECT_TRUE(Eventually([&] { return !c.bounds.Contains(Pointer().x, Pointer().y); }))
        << "free again after the release";
  }
}

TEST_F(XTestBackendTest, UnbindingFreesThePointer) {
  injector_->SetMonitor(0);
  Inject(Record(2, 0, 0, 5000, 0));
  ExpectPointer({1919, 540});
  injector_->SetMonitor(-1);
  Inject(Record(2, 0, 0, 5000, 0));
  ExpectPointer({kScreenWidth - 1, 540});
}

TEST_F(XTestBackendTest, ReleaseAllLetsGoOfKeysAndButtons) {
  Inject(Record(1, 1, 0x2A));
  Inject(Record(1, 1, 0xE01D));
  Inject(Record(3, 1, 0));
  injector_->ReleaseAll();
  XEvent event;
  std::vector<KeySym> released;
  while (released.size() < 2 && NextEvent(event, {KeyRelease})) {
    released.push_back(
        XkbKeycodeToKeysym(observer_, static_cast<KeyCode>(event.xkey.keycode), 0, 0));
  }
  EXPECT_EQ(released, (std::vector<KeySym>{XK_Shift_L, XK_Control_R}));
  ASSERT_TRUE(NextEvent(event, {ButtonRelease}));
  EXPECT_EQ(event.xbutton.button, 1u);
  char keys[32];
  XQueryKeymap(observer_, keys);
  for (char byte : keys) EXPECT_EQ(byte, 0) << "no key left down";
}

TEST_F(XTestBackendTest, TypingMovesFocusToTheBoundMonitor) {
  Window left = MapWindow(100, 100, 200, 200);    // on monitor 0
  Window right = MapWindow(2000, 100, 200, 200);  // on monitor 1
  XSetInputFocus(observer_, left, RevertToParent, CurrentTime);
  XWarpPointer(observer_, None, root_, 0, 0, 0, 0, 2050, 150);
  XSync(observer_, False);
  injector_->SetMonitor(1);
  Inject(Record(1, 1, 0x1E));
  Inject(Record(1, 0, 0x1E));
  auto focus = [&] {
    Window window;
    int revert;
    XGetInputFocus(observer_, &window, &revert);
    return window;
  };
  EXPECT_TRUE(Eventually([&] { return focus() == right; }));
  XEvent event;
  ASSERT_TRUE(NextEvent(event, {KeyPress}));
  EXPECT_EQ(event.xkey.window, right) << "the key went to the window on the bound monitor";
}

// With a window manager running, focus is requested from it with _NET_ACTIVE_WINDOW; the test
// plays the window manager.
TEST_F(XTestBackendTest, AsksTheWindowManagerToActivate) {
  Window left = MapWindow(100, 100, 200, 200);
  Window right = MapWindow(2000, 100, 200, 200);
  Atom active = XInternAtom(observer_, "_NET_ACTIVE_WINDOW", False);
  Atom check = XInternAtom(observer_, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(observer_, "_NET_SUPPORTED", False);
  XChangeProperty(observer_, root_, check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&listener_), 1);
  XChangeProperty(observer_, root_, supported, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&active), 1);
  XChangeProperty(observer_, root_, active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&left), 1);
  XSelectInput(observer_, root_, SubstructureRedirectMask);
  XWarpPointer(observer_, None, root_, 0, 0, 0, 0, 2050, 150);
  XSync(observer_, False);

  injector_->SetMonitor(1);
  Inject(Record(1, 1, 0x1E));
  XEvent event;
  ASSERT_TRUE(NextEvent(event, {ClientMessage}));
  EXPECT_EQ(event.xclient.message_type, active);
  EXPECT_EQ(event.xclient.window, right);

  XSelectInput(observer_, root_, NoEventMask);
  XDeleteProperty(observer_, root_, check);
  XDeleteProperty(observer_, root_, supported);
  XDeleteProperty(observer_, root_, active);
  Inject(Record(1, 0, 0x1E));
  XSync(observer_, False);
}

}  // namespace
}  // namespace orvan
