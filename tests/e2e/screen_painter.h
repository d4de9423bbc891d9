// Pictures on an X display for end-to-end tests and benchmarks: a reference still picture
// (known pixel for pixel, to compare a decoded snapshot with) and a moving picture that
// changes every frame (a textured band scrolled by the X server itself, so that painting
// costs the test almost nothing).
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orvan::test {

class ScreenPainter {
 public:
  ~ScreenPainter();

  // Opens `display` and prepares pictures for its root window of width x height.
  bool Open(const std::string& display, int width, int height, std::string& error);

  // The reference picture: colour blocks and soft gradients, as 0xRRGGBB per pixel.
  static std::vector<uint32_t> StillPicture(int width, int height);
  // Puts the reference picture on the screen and waits until the server has it.
  void PaintStill();

  // Scrolls a textured picture over the screen at `hz` changes per second until StopMoving.
  void StartMoving(double hz);
  void StopMoving();
  int64_t movesPainted() const { return moves_; }

 private:
  void MoveLoop(double hz);

  Display* display_ = nullptr;
  Window root_ = 0;
  GC gc_ = nullptr;
  Pixmap texture_ = 0;  // twice the screen's width, so any horizontal offset is one copy
  int width_ = 0;
  int height_ = 0;
  std::thread mover_;
  std::atomic<bool> moving_{false};
  std::atomic<int64_t> moves_{0};
};

// PSNR over the three colour channels of two pictures of the same size (RGB24 bytes against
// 0xRRGGBB words).
double RgbPsnr(const std::vector<uint8_t>& rgb, const std::vector<uint32_t>& expected);

}  // namespace orvan::test
