#include "input_injector.h"

#include <algorithm>

namespace orvan {

namespace {
constexpr uint8_t kExtendedKeyPrefix = 0xE0;

bool IsExtended(uint16_t code) {
  return (code >> 8) == kExtendedKeyPrefix;
}
uint8_t ScanCode(uint16_t code) {
  return static_cast<uint8_t>(code & 0xFF);
}
}  // namespace

std::vector<MonitorDesc> OrderMonitors(std::vector<MonitorDesc> monitors) {
  std::stable_sort(monitors.begin(), monitors.end(),
                   [](const MonitorDesc& a, const MonitorDesc& b) {
                     if (a.primary != b.primary) return a.primary;
                     return a.rect.left < b.rect.left;
                   });
  return monitors;
}

InputInjector::InputInjector(std::unique_ptr<InputBackend> backend)
    : backend_(std::move(backend)) {}

void InputInjector::Inject(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + kInputRecordSize <= size; at += kInputRecordSize) {
    InjectRecord(ParseInputRecord(data + at));
  }
}

void InputInjector::InjectRecord(const InputRecord& record) {
  switch (static_cast<InputRecordType>(record.type)) {
    case InputRecordType::kKey:
      Key(record.code, record.pressed);
      break;
    case InputRecordType::kMouseMove:
      MouseMove(record.dx, record.dy);
      break;
    case InputRecordType::kMouseButton:
      MouseButton(static_cast<uint8_t>(record.code & 0xFF), record.pressed);
      break;
    case InputRecordType::kWheel:
      backend_->SendWheel(static_cast<int16_t>(record.code), /*horizontal=*/false);
      break;
    case InputRecordType::kHorizontalWheel:
      backend_->SendWheel(static_cast<int16_t>(record.code), /*horizontal=*/true);
      break;
    default:
      break;  // unknown types are skipped
  }
}

void InputInjector::Key(uint16_t code, bool pressed) {
  if (pressed && state_.bound) FocusBoundMonitor();
  // Any high byte other than 0xE0 is dropped: the key goes out as its low byte alone.
  backend_->SendKey(ScanCode(code), IsExtended(code), /*key_up=*/!pressed);
  if (pressed) {
    state_.pressed_keys.insert(code);
  } else {
    state_.pressed_keys.erase(code);
  }
}

// Typing while another monitor's window has focus would send the keys somewhere the TV user
// cannot see, so focus moves to the window under the cursor on the bound monitor (or under
// its middle). Checked at most every 300 ms: fast typing must not query windows per key.
void InputInjector::FocusBoundMonitor() {
  uint32_t now = backend_->TickCount();
  if (now - state_.last_focus_check < kFocusCheckIntervalMs) return;
  state_.last_focus_check = now;

  WindowRef foreground = backend_->ForegroundWindow();
  if (foreground != 0 && backend_->MonitorOfWindow(foreground) == state_.monitor) return;

  InputPoint point;
  if (!backend_->CursorPosition(point) || !state_.monitor_rect.Contains(point.x, point.y)) {
    point = MonitorMiddle();
  }
  WindowRef target = backend_->TopLevelWindowAt(point);
  if (target == 0 || target == foreground) return;
  BringForward(target, foreground);
}

// A thread may only take the foreground while it shares input state with the current
// foreground window's thread, hence the temporary attachment.
void InputInjector::BringForward(WindowRef target, WindowRef foreground) {
  auto raise = [this, target] {
    backend_->SetForeground(target);
    backend_->BringToTop(target);
  };
  if (foreground == 0) {
    raise();
    return;
  }
  ThreadRef foreground_thread = backend_->ThreadOfWindow(foreground);
  ThreadRef self = backend_->CallingThread();
  if (foreground_thread == 0 || foreground_thread == self) {
    raise();
    return;
  }
  if (backend_->AttachInput(self, foreground_thread, true)) {
    raise();
    backend_->AttachInput(self, foreground_thread, false);
  } else {
    raise();
  }
}

void InputInjector::MouseMove(int32_t dx, int32_t dy) {
  if (state_.bound) CentreAndConfine();
  backend_->SendMouseMove(dx, dy);
}

// The system may lift the confinement by itself (focus changes), so it is checked again, at
// most every 250 ms, while the TV moves the mouse.
void InputInjector::CentreAndConfine() {
  if (!state_.centred) {
    backend_->MoveCursorTo(MonitorMiddle());
    state_.centred = true;
  }
  uint32_t now = backend_->TickCount();
  if (now - state_.last_clip_check < kClipCheckIntervalMs) return;
  state_.last_clip_check = now;
  InputRect clip;
  if (!backend_->CurrentClip(clip) || clip != state_.monitor_rect) {
    backend_->Confine(&state_.monitor_rect);
    state_.clipped = true;
  }
}

void InputInjector::MouseButton(uint8_t button, bool pressed) {
  if (button >= kButtonCount) return;
  backend_->SendMouseButton(button, pressed);
  uint32_t bit = 1u << button;
  if (pressed) {
    state_.pressed_buttons |= bit;
  } else {
    state_.pressed_buttons &= ~bit;
  }
}

void InputInjector::SetMonitor(int32_t index) {
  Unclip();
  state_.bound = false;
  std::vector<MonitorDesc> monitors = OrderMonitors(backend_->Monitors());
  if (index < 0 || static_cast<size_t>(index) >= monitors.size()) return;
  const MonitorDesc& monitor = monitors[static_cast<size_t>(index)];
  state_.monitor_rect = monitor.rect;
  state_.monitor = monitor.handle;
  state_.bound = true;
  state_.centred = false;
}

void InputInjector::ReleaseAll() {
  for (uint16_t code : state_.pressed_keys) {
    backend_->SendKey(ScanCode(code), IsExtended(code), /*key_up=*/true);
  }
  state_.pressed_keys.clear();
  for (int button = 0; button < kButtonCount; ++button) {
    uint32_t bit = 1u << button;
    if ((state_.pressed_buttons & bit) == 0) continue;
    backend_->SendMouseButton(button, /*pressed=*/false);
    state_.pressed_buttons &= ~bit;
  }
  Unclip();
  state_.centred = false;
}

void InputInjector::Unclip() {
  if (state_.clipped) backend_->Confine(nullptr);
  state_.clipped = false;
}

InputPoint InputInjector::MonitorMiddle() const {
  const InputRect& r = state_.monitor_rect;
  // In 64 bits: the sum of two far-apart coordinates can leave the 32-bit range.
  return {static_cast<int32_t>((int64_t{r.left} + r.right) / 2),
          static_cast<int32_t>((int64_t{r.top} + r.bottom) / 2)};
}

}  // namespace orvan
