/*
 * Implements the input backend on Win32: keys go out as scan-code keyboard events, and mouse
 * moves, buttons and wheels go out as single mouse INPUTs through SendMouse and SendOne. Cursor,
 * clip, monitor, thread and window requests map one to one onto user32 and kernel32 calls. Window
 * and monitor refs are the handle bits reinterpreted, so they round-trip through AsWindow and
 * AsRef. No state is kept between calls, and CreatePlatformInputBackend hands out a new instance
 * as the platform backend.
 */
#include "sendinput_backend.h"

#include <windows.h>

#include "input_registration.h"

namespace orvan {
namespace {

HWND AsWindow(WindowRef window) {
  return reinterpret_cast<HWND>(window);
}
WindowRef AsRef(HWND window) {
  return reinterpret_cast<WindowRef>(window);
}

// SendInput with one INPUT; its result is not examined (Windows may drop injected input, for
// example towards elevated windows, and nothing can be done about it here).
void SendOne(INPUT& input) {
  SendInput(1, &input, sizeof(INPUT));
}

// Callers pass no MOUSEEVENTF_ABSOLUTE, so dx and dy of a move are relative to the current cursor
// position.
void SendMouse(DWORD flags, LONG dx, LONG dy, DWORD data) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = data;
  input.mi.dwFlags = flags;
  input.mi.time = 0;
  input.mi.dwExtraInfo = 0;
  SendOne(input);
}

struct ButtonEvent {
  DWORD down;
  DWORD up;
  DWORD data;
};

// Indexed by button number: 0 left, 1 right, 2 middle, 3 and 4 the two X buttons. The X buttons
// share their flags and differ only in mouseData.
constexpr ButtonEvent kButtons[kButtonCount] = {
    {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 0},
    {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, 0},
    {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, 0},
    {MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON1},
    {MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON2},
};

InputRect FromRect(const RECT& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

// Enumeration callback for Monitors, where `list` is the vector passed through LPARAM; a monitor
// whose info cannot be read is skipped, and returning TRUE keeps the enumeration going.
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) {
    reinterpret_cast<std::vector<MonitorDesc>*>(list)->push_back(
        {reinterpret_cast<MonitorRef>(monitor), FromRect(info.rcMonitor),
         (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  }
  return TRUE;
}

}  // namespace

std::unique_ptr<InputBackend> CreatePlatformInputBackend() {
  return std::make_unique<SendInputBackend>();
}

uint32_t SendInputBackend::TickCount() {
  return GetTickCount();
}

void SendInputBackend::SendKey(uint8_t scan_code, bool extended, bool key_up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  // With KEYEVENTF_SCANCODE set, Windows uses wScan and ignores the virtual key;
  // KEYEVENTF_EXTENDEDKEY marks the key as having the E0 prefix.
  input.ki.wVk = 0;
  input.ki.wScan = scan_code;
  input.ki.dwFlags =
      KEYEVENTF_SCANCODE | (key_up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
  SendOne(input);
}

void SendInputBackend::SendMouseMove(int32_t dx, int32_t dy) {
  SendMouse(MOUSEEVENTF_MOVE, dx, dy, 0);
}

void SendInputBackend::SendMouseButton(int button, bool pressed) {
  // Numbers outside the table send nothing; for example, button 7 produces no event.
  if (button < 0 || button >= kButtonCount) return;
  const ButtonEvent& event = kButtons[button];
  SendMouse(pressed ? event.down : event.up, 0, 0, event.data);
}

void SendInputBackend::SendWheel(int32_t delta, bool horizontal) {
  // The cast keeps the two's-complement bits, so a delta of -120 reaches the wheel message as -120
  // again.
  SendMouse(horizontal ? MOUSEEVENTF_HWHEEL : MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(delta));
}

std::vector<MonitorDesc> SendInputBackend::Monitors() {
  std::vector<MonitorDesc> monitors;
  EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

bool SendInputBackend::CursorPosition(InputPoint& point) {
  POINT at;
  if (!GetCursorPos(&at)) return false;
  point = {at.x, at.y};
  return true;
}

void SendInputBackend::MoveCursorTo(InputPoint point) {
  SetCursorPos(point.x, point.y);
}

bool SendInputBackend::CurrentClip(InputRect& rect) {
  RECT clip;
  if (!GetClipCursor(&clip)) return false;
  rect = FromRect(clip);
  return true;
}

void SendInputBackend::Confine(const InputRect* rect) {
  if (rect == nullptr) {
    ClipCursor(nullptr);
    return;
  }
  RECT clip{rect->left, rect->top, rect->right, rect->bottom};
  ClipCursor(&clip);
}

WindowRef SendInputBackend::ForegroundWindow() {
  return AsRef(GetForegroundWindow());
}

MonitorRef SendInputBackend::MonitorOfWindow(WindowRef window) {
  // With MONITOR_DEFAULTTONULL, a window that is not on any monitor gives 0 rather than a nearest
  // monitor.
  return reinterpret_cast<MonitorRef>(MonitorFromWindow(AsWindow(window), MONITOR_DEFAULTTONULL));
}

WindowRef SendInputBackend::TopLevelWindowAt(InputPoint point) {
  HWND under = WindowFromPoint(POINT{point.x, point.y});
  // GA_ROOT climbs from a child control to its top-level window; no window under the point gives
  // 0.
  return under != nullptr ? AsRef(GetAncestor(under, GA_ROOT)) : 0;
}

ThreadRef SendInputBackend::ThreadOfWindow(WindowRef window) {
  return GetWindowThreadProcessId(AsWindow(window), nullptr);
}

ThreadRef SendInputBackend::CallingThread() {
  return GetCurrentThreadId();
}

bool SendInputBackend::AttachInput(ThreadRef from, ThreadRef to, bool attach) {
  return AttachThreadInput(from, to, attach ? TRUE : FALSE) != FALSE;
}

void SendInputBackend::SetForeground(WindowRef window) {
  SetForegroundWindow(AsWindow(window));
}

void SendInputBackend::BringToTop(WindowRef window) {
  BringWindowToTop(AsWindow(window));
}

}  // namespace orvan
