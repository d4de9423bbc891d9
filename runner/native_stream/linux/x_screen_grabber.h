// Grabs areas of the X screen for thumbnails over one long-lived XCB connection with one
// shared-memory segment, both kept between calls: a fresh connection and segment per grab
// would cost far more in page faults (on both sides) than the copy itself. XCB reports a
// lost server as a connection error instead of ending the process, so a connection that
// broke, or a $DISPLAY that changed, is simply replaced on the next call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvan {

// A grabbed area in BGRA, valid only inside the callback.
struct GrabbedArea {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes per row
};

// Grabs the area of the root window of $DISPLAY and hands it to `use`; one grab at a time
// in the whole process. False with a reason when the area cannot be grabbed (no display,
// area outside the screen, a screen format other than 24-bit true colour).
bool GrabScreenArea(int32_t x, int32_t y, int32_t width, int32_t height,
                    const std::function<void(const GrabbedArea&)>& use, std::string& error);

}  // namespace orvan
