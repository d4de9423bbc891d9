/*
 * Works out where a source picture lands, letterboxed, inside the capture's output size.
 */
#include "screen_capture.h"

#include <algorithm>

namespace orvan {

LetterboxRect ComputeLetterbox(int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth,
                               int32_t outHeight) {
  LetterboxRect rect;
  // A non-positive source size gives the all-zero rect.
  if (sourceWidth <= 0 || sourceHeight <= 0) return rect;
  // Example: 1280x1024 into 1920x1080 takes scale 1080/1024, giving 1350x1080 at left 285, top 0.
  const double scale = std::min(static_cast<double>(outWidth) / sourceWidth,
                                static_cast<double>(outHeight) / sourceHeight);
  rect.width = static_cast<int32_t>(sourceWidth * scale);
  rect.height = static_cast<int32_t>(sourceHeight * scale);
  rect.left = (outWidth - rect.width) / 2;
  rect.top = (outHeight - rect.height) / 2;
  return rect;
}

}  // namespace orvan
