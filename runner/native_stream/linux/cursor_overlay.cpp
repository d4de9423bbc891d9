/*
 * Clips the cursor rectangle to the image, then composites each premultiplied ARGB pixel over the
 * BGRX bytes, leaving the X byte untouched.
 */
#include "cursor_overlay.h"

#include <algorithm>

namespace orvan {
namespace {

// Premultiplied "over": source + destination·(255−alpha)/255, capped at 255; source 100,
// destination 200, alpha 128 gives 100 + 99 = 199.
uint8_t Over(uint32_t source, uint8_t destination, uint32_t alpha) {
  return static_cast<uint8_t>(std::min<uint32_t>(255, source + destination * (255 - alpha) / 255));
}

}  // namespace

void BlendCursor(const CursorImage& cursor, uint8_t* bgrx, int32_t imageLeft, int32_t imageTop,
                 int32_t imageWidth, int32_t imageHeight, int32_t stride) {
  if (cursor.argb == nullptr) return;
  const int32_t left = std::max(cursor.x, imageLeft);
  const int32_t top = std::max(cursor.y, imageTop);
  const int32_t right = std::min(cursor.x + cursor.width, imageLeft + imageWidth);
  const int32_t bottom = std::min(cursor.y + cursor.height, imageTop + imageHeight);
  // A cursor wholly outside the image leaves the range empty, so nothing is drawn.
  for (int32_t y = top; y < bottom; ++y) {
    const uint32_t* source = cursor.argb + (y - cursor.y) * cursor.width + (left - cursor.x);
    // The 64-bit product keeps y·stride from overflowing on tall images.
    uint8_t* row = bgrx + static_cast<int64_t>(y - imageTop) * stride + (left - imageLeft) * 4;
    for (int32_t x = left; x < right; ++x, ++source, row += 4) {
      const uint32_t pixel = *source;
      const uint32_t alpha = pixel >> 24;
      if (alpha == 0) continue;
      row[0] = Over(pixel & 0xFF, row[0], alpha);
      row[1] = Over((pixel >> 8) & 0xFF, row[1], alpha);
      row[2] = Over((pixel >> 16) & 0xFF, row[2], alpha);
    }
  }
}

}  // namespace orvan
