// PC/AT set-1 scan codes as XKB key names. Keycodes are looked up by these names in the
// server's keymap: their numbers depend on the server's keycodes file, names do not.
#pragma once

#include <cstdint>

namespace orvan {

// The XKB key name (up to four characters) of a scan code, with `extended` for the
// 0xE0-prefixed keys; nullptr for codes without a key.
const char* XkbKeyNameForScanCode(uint8_t scan_code, bool extended);

}  // namespace orvan
