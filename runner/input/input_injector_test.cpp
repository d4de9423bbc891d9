#include "input_injector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording_backend.h"

namespace orvan {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Calls = std::vector<std::string>;

// Record builders (little-endian fields).
std::vector<uint8_t> Record(uint8_t type, uint8_t pressed, uint16_t code, int16_t dx = 0,
                            int16_t dy = 0) {
  auto u = [](int v) { return static_cast<uint8_t>(v & 0xFF); };
  return {type, pressed, u(code), u(code >> 8), u(dx), u(dx >> 8), u(dy), u(dy >> 8)};
}
std::vector<uint8_t> Key(uint16_t code, bool down) {
  return Record(1, down, code);
}
std::vector<uint8_t> Move(int16_t dx, int16_t dy) {
  return Record(2, 0, 0, dx, dy);
}
std::vector<uint8_t> Button(uint16_t b, bool down) {
  return Record(3, down, b);
}
std::vector<uint8_t> Wheel(uint16_t delta) {
  return Record(4, 0, delta);
}
std::vector<uint8_t> HWheel(uint16_t delta) {
  return Record(5, 0, delta);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> records) {
  std::vector<uint8_t> bytes;
  for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  return bytes;
}

// Monitors in the system's enumeration order; in monitor order they are 10 (primary, at 0),
// 30 (left edge -1280), 20 (left edge 1920).
const std::vector<MonitorDesc> kMonitors = {
    {20, {1920, 0, 3840, 1080}, false},
    {10, {0, 0, 1920, 1080}, true},
    {30, {-1280, -200, 0, 824}, false},
};

class InjectorTest : public ::testing::Test {
 protected:
  InjectorTest() {
    world->monitors = kMonitors;
    world->cursor = {5, 5};
  }
  void Inject(const std::vector<uint8_t>& bytes) { injector.Inject(bytes.data(), bytes.size()); }
  Calls Take() { return world->TakeCalls(); }

  std::shared_ptr<RecordingWorld> world = std::make_shared<RecordingWorld>();
  InputInjector injector{std::make_unique<RecordingBackend>(world)};
};

struct InjectCase {
  const char* name;
  std::vector<uint8_t> bytes;
  Calls calls;
};

TEST_F(InjectorTest, RecordsBecomeEvents) {
  const InjectCase cases[] = {
      {"plain key", Key(0x1E, true), {"key 1E down"}},
      {"key up", Key(0x1E, false), {"key 1E up"}},
      {"extended key", Key(0xE01D, true), {"key 1D ext down"}},
      {"other high byte dropped", Key(0xE11D, true), {"key 1D down"}},
      {"any non-zero flag presses", Record(1, 0x80, 0x39), {"key 39 down"}},
      {"move sign-extended", Move(-2, 300), {"move -2 300"}},
      {"buttons",
       Join({Button(0, true), Button(1, true), Button(2, true), Button(3, true), Button(4, true),
             Button(0x0100, false)}),
       {"button 0 down", "button 1 down", "button 2 down", "button 3 down", "button 4 down",
        "button 0 up"}},
      {"button 7 ignored", Button(7, true), {}},
      {"wheel 0xFF88", Wheel(0xFF88), {"wheel -120"}},
      {"horizontal wheel", HWheel(240), {"hwheel 240"}},
      {"unknown types skipped",
       Join({Record(0, 1, 0x1E), Key(0x10, true), Record(6, 1, 1), Record(255, 1, 1),
             Key(0x10, false)}),
       {"key 10 down", "key 10 up"}},
      {"trailing partial record ignored",
       [] {
         auto bytes = Key(0x1E, true);
         bytes.insert(bytes.end(), {1, 1, 0x1F});
         return bytes;
       }(),
       {"key 1E down"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inject(c.bytes);
    EXPECT_THAT(Take(), ElementsAreArray(c.calls));
  }
}

TEST_F(InjectorTest, TracksHeldKeysAndButtons) {
  Inject(Join({Key(0x1E, true), Key(0x1E, true)}));
  EXPECT_THAT(Take(), ElementsAre("key 1E down", "key 1E down"));
  Inject(Key(0x1E, false));
  EXPECT_THAT(injector.state().pressed_keys, IsEmpty());
  Take();
  injector.ReleaseAll();
  EXPECT_THAT(Take(), IsEmpty());

  Inject(Join({Button(7, true), Button(1, true), Button(1, false), Button(3, true)}));
  EXPECT_EQ(injector.state().pressed_buttons, 1u << 3);
}

TEST_F(InjectorTest, ReleaseAllInOrder) {
  Inject(Join({Key(0x1E, true), Key(0xE01D, true), Key(0x2A, true), Button(4, true),
               Button(0, true), Button(7, true)}));
  Take();
  injector.ReleaseAll();
  EXPECT_THAT(Take(),
              ElementsAre("key 1E up", "key 2A up", "key 1D ext up", "button 0 up", "button 4 up"));
  EXPECT_THAT(injector.state().pressed_keys, IsEmpty());
  EXPECT_EQ(injector.state().pressed_buttons, 0u);
}

TEST(OrderMonitorsTest, PrimaryFirstThenLeftEdge) {
  struct Case {
    const char* name;
    std::vector<MonitorDesc> system_order;
    std::vector<MonitorRef> expected;
  };
  auto m = [](MonitorRef handle, int32_t left, bool primary) {
    return MonitorDesc{handle, {left, 0, left + 100, 100}, primary};
  };
  const Case cases[] = {
      {"one", {m(1, 0, true)}, {1}},
      {"primary on the right", {m(1, -1920, false), m(2, 0, true)}, {2, 1}},
      {"primary in the middle", {m(3, 1920, false), m(2, 0, true), m(1, -1920, false)}, {2, 1, 3}},
      {"equal left edges keep system order",
       {m(5, 100, false), m(4, 100, false), m(6, 0, true)},
       {6, 5, 4}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MonitorRef> order;
    for (const auto& monitor : OrderMonitors(c.system_order)) order.push_back(monitor.handle);
    EXPECT_EQ(order, c.expected);
  }
}

TEST_F(InjectorTest, UnboundInputNeverConfinesNorFocuses) {
  for (int32_t index : {-1, 3, 1000}) {
    SCOPED_TRACE(index);
    injector.SetMonitor(index);
    EXPECT_FALSE(injector.state().bound);
    Inject(Join({Move(5, 5), Key(0x1E, true), Key(0x1E, false)}));
    EXPECT_THAT(Take(), ElementsAre("move 5 5", "key 1E down", "key 1E up"));
    world->tick += 1000;
  }
}

TEST_F(InjectorTest, BindsByMonitorOrderCentresAndConfines) {
  injector.SetMonitor(1);  // the monitor at -1280
  EXPECT_THAT(Take(), IsEmpty()) << "binding alone neither moves nor confines";
  Inject(Move(3, 4));
  EXPECT_THAT(Take(), ElementsAre("SetCursorPos -640 312", "GetClipCursor",
                                  "ClipCursor -1280 -200 0 824", "move 3 4"));
  world->tick += 100;
  Inject(Move(1, 1));
  EXPECT_THAT(Take(), ElementsAre("move 1 1")) << "within 250 ms: no check";
  world->tick += 150;
  Inject(Move(1, 1));
  EXPECT_THAT(Take(), ElementsAre("GetClipCursor", "move 1 1")) << "still confined";
  world->clip = {0, 0, 10, 10};  // the system lifted the confinement
  world->tick += 250;
  Inject(Move(1, 1));
  EXPECT_THAT(Take(), ElementsAre("GetClipCursor", "ClipCursor -1280 -200 0 824", "move 1 1"));
  world->clip_ok = false;
  world->tick += 250;
  Inject(Move(1, 1));
  EXPECT_THAT(Take(), ElementsAre("GetClipCursor", "ClipCursor -1280 -200 0 824", "move 1 1"));
}

TEST_F(InjectorTest, ReleaseFreesTheCursorAndTheNextMoveCentresAgain) {
  injector.SetMonitor(0);
  Inject(Move(1, 1));
  Take();
  injector.ReleaseAll();
  EXPECT_THAT(Take(), ElementsAre("ClipCursor NULL"));
  EXPECT_TRUE(injector.state().bound);
  world->tick += 250;
  Inject(Move(1, 1));
  EXPECT_THAT(Take(), ElementsAre("SetCursorPos 960 540", "GetClipCursor",
                                  "ClipCursor 0 0 1920 1080", "move 1 1"));
}

TEST_F(InjectorTest, RebindingRemovesOurConfinementOnly) {
  injector.SetMonitor(2);
  injector.SetMonitor(0);
  EXPECT_THAT(Take(), IsEmpty()) << "never confined: nothing to free";
  Inject(Move(1, 1));
  Take();
  injector.SetMonitor(-1);
  EXPECT_THAT(Take(), ElementsAre("ClipCursor NULL"));
  world->tick += 1000;
  Inject(Move(1, 1));
  EXPECT_THAT(Take(), ElementsAre("move 1 1"));
}

// Window 7 lies on the bound monitor 10, window 8 on monitor 20.
struct FocusCase {
  const char* name;
  WindowRef foreground;
  InputPoint cursor;
  WindowRef under_point;
  ThreadRef foreground_thread;
  bool attach_ok;
  Calls calls;  // before the key event itself
};

TEST_F(InjectorTest, FocusMovesToTheBoundMonitor) {
  const FocusCase cases[] = {
      {"foreground already on the monitor",
       7,
       {5, 5},
       7,
       2,
       true,
       {"GetForegroundWindow", "MonitorFromWindow 7"}},
      {"no foreground window",
       0,
       {100, 200},
       7,
       0,
       true,
       {"GetForegroundWindow", "GetCursorPos", "WindowFromPoint 100 200", "SetForegroundWindow 7",
        "BringWindowToTop 7"}},
      {"cursor off the monitor uses its middle",
       8,
       {3000, 5},
       7,
       0,
       true,
       {"GetForegroundWindow", "MonitorFromWindow 8", "GetCursorPos", "WindowFromPoint 960 540",
        "GetWindowThreadProcessId 8", "SetForegroundWindow 7", "BringWindowToTop 7"}},
      {"foreground window of the calling thread",
       8,
       {5, 5},
       7,
       1,
       true,
       {"GetForegroundWindow", "MonitorFromWindow 8", "GetCursorPos", "WindowFromPoint 5 5",
        "GetWindowThreadProcessId 8", "SetForegroundWindow 7", "BringWindowToTop 7"}},
      {"attached to another thread",
       8,
       {5, 5},
       7,
       9,
       true,
       {"GetForegroundWindow", "MonitorFromWindow 8", "GetCursorPos", "WindowFromPoint 5 5",
        "GetWindowThreadProcessId 8", "AttachThreadInput 1 9 TRUE", "SetForegroundWindow 7",
        "BringWindowToTop 7", "AttachThreadInput 1 9 FALSE"}},
      {"attaching refused",
       8,
       {5, 5},
       7,
       9,
       false,
       {"GetForegroundWindow", "MonitorFromWindow 8", "GetCursorPos", "WindowFromPoint 5 5",
        "GetWindowThreadProcessId 8", "AttachThreadInput 1 9 TRUE", "SetForegroundWindow 7",
        "BringWindowToTop 7"}},
      {"no window under the point",
       8,
       {5, 5},
       0,
       9,
       true,
       {"GetForegroundWindow", "MonitorFromWindow 8", "GetCursorPos", "WindowFromPoint 5 5"}},
      {"the window under the point is the foreground",
       8,
       {5, 5},
       8,
       9,
       true,
       {"GetForegroundWindow", "MonitorFromWindow 8", "GetCursorPos", "WindowFromPoint 5 5"}},
  };
  world->window_monitor = {{7, 10}, {8, 20}};
  injector.SetMonitor(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world->tick += 1000;
    world->foreground = c.foreground;
    world->cursor = c.cursor;
    world->window_at_point = c.under_point;
    world->window_thread = {{c.foreground, c.foreground_thread}};
    world->attach_ok = c.attach_ok;
    Inject(Key(0x1E, true));
    Calls expected = c.calls;
    expected.push_back("key 1E down");
    EXPECT_THAT(Take(), ElementsAreArray(expected));
  }
}

TEST_F(InjectorTest, FocusChecksAtMostEvery300Ms) {
  world->window_monitor = {{7, 10}};
  world->foreground = 7;
  injector.SetMonitor(0);
  const Calls check = {"GetForegroundWindow", "MonitorFromWindow 7"};
  struct Step {
    uint32_t advance_ms;
    bool pressed;
    bool checks;
  };
  const Step steps[] = {{0, true, true},    {100, true, false},  {199, true, false},
                        {1, true, true},    {500, false, false}, {0, true, true},
                        {299, true, false}, {1, true, true}};
  for (const auto& step : steps) {
    world->tick += step.advance_ms;
    Inject(Key(0x1E, step.pressed));
    Calls calls = Take();
    bool checked = calls.size() > 1;
    EXPECT_EQ(checked, step.checks) << "at tick " << world->tick;
    if (checked) {
      EXPECT_THAT(Calls(calls.begin(), calls.end() - 1), ElementsAreArray(check));
    }
  }
}

TEST_F(InjectorTest, ClockWrapAroundStillCountsElapsedTime) {
  world->window_monitor = {{7, 10}};
  world->foreground = 7;
  injector.SetMonitor(0);
  world->tick = 0xFFFFFF00u;
  Inject(Key(0x1E, true));
  EXPECT_EQ(Take().size(), 3u);
  world->tick = 0x00000100u;  // 512 ms later, past the wrap
  Inject(Key(0x1E, true));
  EXPECT_EQ(Take().size(), 3u);
}

}  // namespace
}  // namespace orvan
