// Draws the pointer into a captured screen image: X keeps the cursor out of the screen
// contents, so a capture that should show it blends the XFixes cursor image in itself.
#pragma once

#include <cstdint>

namespace orvan {

struct CursorImage {
  int32_t x = 0;  // top-left corner of the image on the screen (hot spot already subtracted)
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  const uint32_t* argb = nullptr;  // premultiplied ARGB, one word per pixel, row after row
};

// Blends the cursor over a BGRX image that shows the screen area starting at
// (imageLeft, imageTop); parts outside the image are clipped.
void BlendCursor(const CursorImage& cursor, uint8_t* bgrx, int32_t imageLeft, int32_t imageTop,
                 int32_t imageWidth, int32_t imageHeight, int32_t stride);

}  // namespace orvan
