// The SendInput backend on a real Win32 implementation (Wine in CI): what is injected is
// observed by low-level hooks, the cursor position and the clipping rectangle.
#include "sendinput_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "input_injector.h"

namespace orvan {
namespace {

// Filled by the low-level hook procedures and cleared in SetUp; those hooks run on this thread
// while it processes messages, so the vector needs no lock.
std::vector<std::string> seen;  // events the low-level hooks saw, in order

LRESULT CALLBACK OnKeyboard(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    char text[48];
    std::snprintf(text, sizeof text, "key %02lX%s %s", key->scanCode,
                  (key->flags & LLKHF_EXTENDED) ? " ext" : "",
                  (key->flags & LLKHF_UP) ? "up" : "down");
    seen.emplace_back(text);
  }
  return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK OnMouse(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* mouse = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    // The high word of mouseData holds the wheel delta or the X button number (1 or 2); reading it
    // as short keeps a delta such as -120 negative.
    int high = static_cast<short>(HIWORD(mouse->mouseData));
    const char* name = nullptr;
    switch (message) {
      case WM_LBUTTONDOWN:
        name = "left down";
        break;
      case WM_LBUTTONUP:
        name = "left up";
        break;
      case WM_RBUTTONDOWN:
        name = "right down";
        break;
      case WM_RBUTTONUP:
        name = "right up";
        break;
      case WM_MBUTTONDOWN:
        name = "middle down";
        break;
      case WM_MBUTTONUP:
        name = "middle up";
        break;
      case WM_XBUTTONDOWN:
        // Only the %d formats use `high`; the fixed names ignore the extra snprintf argument.
        name = "x%d down";
        break;
      case WM_XBUTTONUP:
        name = "x%d up";
        break;
      case WM_MOUSEWHEEL:
        name = "wheel %d";
        break;
      case WM_MOUSEHWHEEL:
        name = "hwheel %d";
        break;
      default:
        break;
    }
    if (name != nullptr) {
      char text[32];
      std::snprintf(text, sizeof text, name, high);
      seen.emplace_back(text);
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

// Low-level hook callbacks are delivered only while this thread processes messages, so 20 rounds
// of 5 ms give the injected events about 100 ms to arrive.
void PumpMessages() {
  for (int round = 0; round < 20; ++round) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(5);
  }
}

// An 8-byte injector record: type, pressed, then code, dx and dy, each little-endian. For example,
// Record(2, 0, 0, 3, -2) gives {2, 0, 0, 0, 3, 0, 0xFE, 0xFF}.
std::vector<uint8_t> Record(uint8_t type, uint8_t pressed, uint16_t code, int16_t dx = 0,
                            int16_t dy = 0) {
  auto u = [](int v) { return static_cast<uint8_t>(v & 0xFF); };
  return {type, pressed, u(code), u(code >> 8), u(dx), u(dx >> 8), u(dy), u(dy >> 8)};
}

class SendInputBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClipCursor(nullptr);
    seen.clear();
  }
  // Releasing everything keeps a failed test from leaving keys or buttons held down or the cursor
  // confined.
  void TearDown() override {
    injector.ReleaseAll();
    ClipCursor(nullptr);
  }
  void Inject(const std::vector<uint8_t>& record) { injector.Inject(record.data(), record.size()); }

  InputInjector injector{std::make_unique<SendInputBackend>()};
};

POINT Cursor() {
  POINT at{};
  GetCursorPos(&at);
  return at;
}

RECT Clip() {
  RECT clip{};
  GetClipCursor(&clip);
  return clip;
}

TEST_F(SendInputBackendTest, ListsTheMonitorsPrimaryFirst) {
  auto monitors = OrderMonitors(SendInputBackend().Monitors());
  ASSERT_FALSE(monitors.empty());
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_GT(monitors[0].rect.right, monitors[0].rect.left);
}

TEST_F(SendInputBackendTest, CentresConfinesAndMovesExactly) {
  auto monitor = OrderMonitors(SendInputBackend().Monitors()).at(0).rect;
  injector.SetMonitor(0);
  // The expectations below require the first move after SetMonitor(0) to start from the monitor's
  // centre: for a 0..1920 x 0..1080 monitor the cursor ends at 963, 538, and the clip equals the
  // monitor.
  Inject(Record(2, 0, 0, 3, -2));
  const LONG mid_x = (monitor.left + monitor.right) / 2, mid_y = (monitor.top + monitor.bottom) / 2;
  EXPECT_EQ(Cursor().x, mid_x + 3);
  EXPECT_EQ(Cursor().y, mid_y - 2);
  RECT clip = Clip();
  EXPECT_EQ((InputRect{clip.left, clip.top, clip.right, clip.bottom}), monitor);

  // A move far past the edge stops at right - 1 and bottom - 1, the last pixel inside the clip.
  Inject(Record(2, 0, 0, 30000, 30000));
  EXPECT_EQ(Cursor().x, monitor.right - 1);
  EXPECT_EQ(Cursor().y, monitor.bottom - 1);

  injector.ReleaseAll();
  clip = Clip();
  // After the release, the clip spans the whole virtual screen width again.
  EXPECT_EQ(clip.right - clip.left, GetSystemMetrics(SM_CXVIRTUALSCREEN)) << "clip removed";
}

TEST_F(SendInputBackendTest, KeysButtonsAndWheelAsTheHooksSeeThem) {
  HINSTANCE self = GetModuleHandleW(nullptr);
  HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, OnKeyboard, self, 0);
  HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, OnMouse, self, 0);
  ASSERT_NE(keyboard, nullptr);
  ASSERT_NE(mouse, nullptr);

  Inject(Record(1, 1, 0x1E));
  // As the expectations show, code 0xE01D arrives as scan 1D with the extended flag, while 0xE11D
  // arrives as plain 1D.
  Inject(Record(1, 1, 0xE01D));
  Inject(Record(1, 1, 0xE11D));
  for (uint8_t button = 0; button < 5; ++button) Inject(Record(3, 1, button));
  // Button 7 is out of range, so it adds nothing to the expected events.
  Inject(Record(3, 1, 7));
  Inject(Record(4, 0, 0xFF88));
  Inject(Record(5, 0, 120));
  // The expected list shows the releases in the same order as the presses, and no release for the
  // wheel records.
  injector.ReleaseAll();
  PumpMessages();

  UnhookWindowsHookEx(keyboard);
  UnhookWindowsHookEx(mouse);
  EXPECT_THAT(
      seen, ::testing::ElementsAre("key 1E down", "key 1D ext down", "key 1D down", "left down",
                                   "right down", "middle down", "x1 down", "x2 down", "wheel -120",
                                   "hwheel 120", "key 1E up", "key 1D ext up", "key 1D up",
                                   "left up", "right up", "middle up", "x1 up", "x2 up"));
}

}  // namespace
}  // namespace orvan
