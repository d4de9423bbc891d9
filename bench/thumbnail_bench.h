// Thumbnail benchmark: the platform's part puts a desktop-like picture on a 1920x1080 screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvan::bench {

// Keeps the picture on screen while it lives.
class ScreenWithPicture {
 public:
  virtual ~ScreenWithPicture() = default;
};

// Shows `bgra` (width x height, top row first) at the desktop's origin; null with a reason
// when it cannot.
std::unique_ptr<ScreenWithPicture> ShowPicture(const std::vector<uint8_t>& bgra, int width,
                                               int height, std::string& error);

}  // namespace orvan::bench
