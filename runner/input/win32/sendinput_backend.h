// Input injection into Windows: SendInput with scan codes, cursor clipping and
// foreground-window control.
#pragma once

#include "input_backend.h"

namespace orvan {

// The input backend on the real Windows desktop, built by CreatePlatformInputBackend or directly,
// as the tests do. It has no members, so instances are interchangeable and every call goes
// straight to the system.
class SendInputBackend : public InputBackend {
 public:
  // Milliseconds from GetTickCount, which wraps around at 2^32.
  uint32_t TickCount() override;
  void SendKey(uint8_t scan_code, bool extended, bool key_up) override;
  void SendMouseMove(int32_t dx, int32_t dy) override;
  void SendMouseButton(int button, bool pressed) override;
  void SendWheel(int32_t delta, bool horizontal) override;
  std::vector<MonitorDesc> Monitors() override;
  bool CursorPosition(InputPoint& point) override;
  void MoveCursorTo(InputPoint point) override;
  bool CurrentClip(InputRect& rect) override;
  void Confine(const InputRect* rect) override;
  WindowRef ForegroundWindow() override;
  MonitorRef MonitorOfWindow(WindowRef window) override;
  WindowRef TopLevelWindowAt(InputPoint point) override;
  ThreadRef ThreadOfWindow(WindowRef window) override;
  ThreadRef CallingThread() override;
  bool AttachInput(ThreadRef from, ThreadRef to, bool attach) override;
  void SetForeground(WindowRef window) override;
  void BringToTop(WindowRef window) override;
};

}  // namespace orvan
