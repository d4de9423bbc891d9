// The operating-system side of input injection, kept small so that the injection rules above
// it are the same code on every platform (and testable with a recording backend).
//
// Each operation is one system call on Windows (named beside it); the Linux backend gives
// each the nearest X11 meaning.
#pragma once

#include <cstdint>
#include <vector>

namespace orvan {

struct InputRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;   // exclusive
  int32_t bottom = 0;  // exclusive

  bool Contains(int32_t x, int32_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  bool operator==(const InputRect&) const = default;
};

struct InputPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const InputPoint&) const = default;
};

// Opaque handles of the backend; 0 means none.
using WindowRef = uintptr_t;
using MonitorRef = uintptr_t;
using ThreadRef = uint32_t;

struct MonitorDesc {
  MonitorRef handle = 0;
  InputRect rect;  // desktop (virtual-screen) coordinates
  bool primary = false;
};

// Mouse buttons as numbered by the input records.
enum : int { kButtonLeft = 0, kButtonRight, kButtonMiddle, kButtonBack, kButtonForward };
inline constexpr int kButtonCount = 5;

class InputBackend {
 public:
  virtual ~InputBackend() = default;

  // Milliseconds of a free-running 32-bit clock (GetTickCount); wraps around.
  virtual uint32_t TickCount() = 0;

  // One injected event each (SendInput with one INPUT).
  virtual void SendKey(uint8_t scan_code, bool extended, bool key_up) = 0;
  virtual void SendMouseMove(int32_t dx, int32_t dy) = 0;
  virtual void SendMouseButton(int button, bool pressed) = 0;  // button 0..4
  virtual void SendWheel(int32_t delta, bool horizontal) = 0;  // 120 units per notch

  // The monitors in the system's enumeration order (EnumDisplayMonitors + GetMonitorInfoW);
  // monitors whose information cannot be read are left out.
  virtual std::vector<MonitorDesc> Monitors() = 0;

  virtual bool CursorPosition(InputPoint& point) = 0;  // GetCursorPos
  virtual void MoveCursorTo(InputPoint point) = 0;     // SetCursorPos
  virtual bool CurrentClip(InputRect& rect) = 0;       // GetClipCursor
  virtual void Confine(const InputRect* rect) = 0;     // ClipCursor (nullptr: free)

  virtual WindowRef ForegroundWindow() = 0;                  // GetForegroundWindow
  virtual MonitorRef MonitorOfWindow(WindowRef window) = 0;  // MonitorFromWindow(NULL)
  virtual WindowRef TopLevelWindowAt(
      InputPoint point) = 0;                               // GetAncestor(WindowFromPoint, GA_ROOT)
  virtual ThreadRef ThreadOfWindow(WindowRef window) = 0;  // GetWindowThreadProcessId
  virtual ThreadRef CallingThread() = 0;                   // GetCurrentThreadId
  virtual bool AttachInput(ThreadRef from, ThreadRef to, bool attach) = 0;  // AttachThreadInput
  virtual void SetForeground(WindowRef window) = 0;                         // SetForegroundWindow
  virtual void BringToTop(WindowRef window) = 0;                            // BringWindowToTop
};

// The monitors in monitor order: stable, a primary monitor before a non-primary one, then the
// smaller left edge first. The position in this list is the monitor index used everywhere.
std::vector<MonitorDesc> OrderMonitors(std::vector<MonitorDesc> monitors);

}  // namespace orvan
