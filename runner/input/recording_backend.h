// Test backend: records every system call the injection rules make, as text, and answers
// queries from fields the test sets. Shared with the test through a shared_ptr so that the
// test can read it while the injector owns the backend.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "input_backend.h"

namespace orvan {

// The state a test arranges and inspects, shared with the backend; every member below the mutex is
// read or written only while it is held, and `calls` keeps the text of each recorded call in the
// order it was made.
struct RecordingWorld {
  std::mutex mutex;  // guards everything below
  std::vector<std::string> calls;
  // TickCount returns this value as it stands; nothing in the backend advances it, so a test that
  // needs time to pass writes a new value.
  uint32_t tick = 100000;
  std::vector<MonitorDesc> monitors;
  bool cursor_ok = true;
  InputPoint cursor;
  bool clip_ok = true;
  // Confine(nullptr) writes this same rectangle back, so after a release CurrentClip reads exactly
  // what it read before any confinement.
  InputRect clip{-100000, -100000, 100000, 100000};
  WindowRef foreground = 0;
  // A window missing from this map or from window_thread is answered with 0 by MonitorOfWindow or
  // ThreadOfWindow.
  std::map<WindowRef, MonitorRef> window_monitor;
  std::map<WindowRef, ThreadRef> window_thread;
  WindowRef window_at_point = 0;
  ThreadRef calling_thread = 1;
  bool attach_ok = true;

  // Swaps the list out under the lock, so each call is handed to the test once; a second TakeCalls
  // with nothing new in between returns an empty list.
  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

class RecordingBackend : public InputBackend {
  std::shared_ptr<RecordingWorld> w_;

  // Runs `f` with the world locked and returns its result; `f` must not call Record, because
  // std::mutex is not recursive and the second lock would deadlock.
  template <typename F>
  auto Locked(F f) {
    std::lock_guard lock(w_->mutex);
    return f();
  }
  void Record(std::string call) {
    std::lock_guard lock(w_->mutex);
    w_->calls.push_back(std::move(call));
  }

 public:
  explicit RecordingBackend(std::shared_ptr<RecordingWorld> world) : w_(std::move(world)) {}

  uint32_t TickCount() override {
    return Locked([&] { return w_->tick; });
  }
  void SendKey(uint8_t scan, bool extended, bool key_up) override {
    char text[32];
    // Scan 0x1D, extended, released gives "key 1D ext up", the same shape of text the hook tests
    // of the SendInput backend produce.
    std::snprintf(text, sizeof text, "key %02X%s %s", scan, extended ? " ext" : "",
                  key_up ? "up" : "down");
    Record(text);
  }
  void SendMouseMove(int32_t dx, int32_t dy) override {
    Record("move " + std::to_string(dx) + " " + std::to_string(dy));
  }
  void SendMouseButton(int button, bool pressed) override {
    Record("button " + std::to_string(button) + (pressed ? " down" : " up"));
  }
  void SendWheel(int32_t delta, bool horizontal) override {
    Record((horizontal ? "hwheel " : "wheel ") + std::to_string(delta));
  }
  std::vector<MonitorDesc> Monitors() override {
    return Locked([&] { return w_->monitors; });
  }
  bool CursorPosition(InputPoint& point) override {
    // Queries are recorded first and the world read afterwards; Record and Locked each take the
    // mutex on their own. TickCount, Monitors and CallingThread are the only queries never
    // recorded.
    Record("GetCursorPos");
    return Locked([&] {
      point = w_->cursor;
      return w_->cursor_ok;
    });
  }
  void MoveCursorTo(InputPoint point) override {
    Record("SetCursorPos " + std::to_string(point.x) + " " + std::to_string(point.y));
    // The assignment is returned only so that Locked has a value to give back; a later
    // CursorPosition reads the moved point.
    Locked([&] { return w_->cursor = point; });
  }
  bool CurrentClip(InputRect& rect) override {
    Record("GetClipCursor");
    return Locked([&] {
      rect = w_->clip;
      return w_->clip_ok;
    });
  }
  void Confine(const InputRect* rect) override {
    if (rect == nullptr) {
      Record("ClipCursor NULL");
      Locked([&] { return w_->clip = {-100000, -100000, 100000, 100000}; });
      return;
    }
    Record("ClipCursor " + std::to_string(rect->left) + " " + std::to_string(rect->top) + " " +
           std::to_string(rect->right) + " " + std::to_string(rect->bottom));
    Locked([&] { return w_->clip = *rect; });
  }
  WindowRef ForegroundWindow() override {
    Record("GetForegroundWindow");
    return Locked([&] { return w_->foreground; });
  }
  MonitorRef MonitorOfWindow(WindowRef window) override {
    Record("MonitorFromWindow " + std::to_string(window));
    return Locked([&] {
      auto it = w_->window_monitor.find(window);
      return it != w_->window_monitor.end() ? it->second : MonitorRef{0};
    });
  }
  WindowRef TopLevelWindowAt(InputPoint point) override {
    Record("WindowFromPoint " + std::to_string(point.x) + " " + std::to_string(point.y));
    return Locked([&] { return w_->window_at_point; });
  }
  ThreadRef ThreadOfWindow(WindowRef window) override {
    Record("GetWindowThreadProcessId " + std::to_string(window));
    return Locked([&] {
      auto it = w_->window_thread.find(window);
      return it != w_->window_thread.end() ? it->second : ThreadRef{0};
    });
  }
  ThreadRef CallingThread() override {
    return Locked([&] { return w_->calling_thread; });
  }
  bool AttachInput(ThreadRef from, ThreadRef to, bool attach) override {
    Record("AttachThreadInput " + std::to_string(from) + " " + std::to_string(to) +
           (attach ? " TRUE" : " FALSE"));
    return Locked([&] { return w_->attach_ok; });
  }
  void SetForeground(WindowRef window) override {
    Record("SetForegroundWindow " + std::to_string(window));
  }
  void BringToTop(WindowRef window) override {
    Record("BringWindowToTop " + std::to_string(window));
  }
};

}  // namespace orvan
