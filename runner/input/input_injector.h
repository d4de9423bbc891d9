// The injection rules: input records to events, the keys and buttons held by injection, the
// monitor that remote input is bound to, centring and confinement of the cursor on it, moving
// keyboard focus to it, and releasing everything held.
//
// One instance per channel registration. Not thread-safe: the caller serialises calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "input_backend.h"
#include "input_record.h"

namespace orvan {

struct InputState {
  std::set<uint16_t> pressed_keys;  // record key codes (with the 0xE0 byte), ascending
  uint32_t pressed_buttons = 0;     // bit n: button n held
  InputRect monitor_rect;
  MonitorRef monitor = 0;
  uint32_t last_focus_check = 0;
  bool bound = false;
  bool centred = false;  // cursor put in the middle since binding or the last release
  bool clipped = false;  // the cursor was confined by us
  uint32_t last_clip_check = 0;
};

class InputInjector {
 public:
  // Focus checks and confinement checks are rate-limited to these intervals.
  static constexpr uint32_t kFocusCheckIntervalMs = 300;
  static constexpr uint32_t kClipCheckIntervalMs = 250;

  explicit InputInjector(std::unique_ptr<InputBackend> backend);

  // Handles every whole record of `data` in order; a trailing partial record is ignored.
  void Inject(const uint8_t* data, size_t size);
  // Binds to the monitor at `index` in monitor order; an invalid index leaves input unbound.
  void SetMonitor(int32_t index);
  // Releases every held key (ascending codes) and button (0..4), and frees the cursor.
  void ReleaseAll();

  const InputState& state() const { return state_; }
  InputBackend& backend() { return *backend_; }

 private:
  void InjectRecord(const InputRecord& record);
  void Key(uint16_t code, bool pressed);
  void MouseMove(int32_t dx, int32_t dy);
  void MouseButton(uint8_t button, bool pressed);
  void FocusBoundMonitor();
  void BringForward(WindowRef target, WindowRef foreground);
  void CentreAndConfine();
  void Unclip();
  InputPoint MonitorMiddle() const;

  std::unique_ptr<InputBackend> backend_;
  InputState state_;
};

}  // namespace orvan
