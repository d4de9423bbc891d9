/*
 * Draws test pictures on an X display's root window, and Open has to succeed before anything else.
 * Open paints a texture twice the screen's width into a server-side pixmap once. After that, the
 * mover thread only asks the server to copy a window of it onto the root at a steady rate.
 * PaintStill puts up the reference picture, which StillPicture can rebuild anywhere. RgbPsnr then
 * scores a decoded snapshot against it. The mover thread and the caller share `display_`; the
 * tests call PaintStill only after StopMoving has joined the thread.
 */
#include "screen_painter.h"

#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace orvan::test {
namespace {

// An X image over a 0xRRGGBB buffer (the 24-bit TrueColor layout of Xvfb and Xorg).
void PutPicture(Display* display, Drawable target, GC gc, std::vector<uint32_t>& pixels, int width,
                int height) {
  // Depth 24 with 32-bit units and width*4 bytes per row match the vector's one word per pixel.
  // The image borrows the vector's memory.
  XImage* image =
      XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                   reinterpret_cast<char*>(pixels.data()), width, height, 32, width * 4);
  XPutImage(display, target, gc, image, 0, 0, 0, 0, width, height);
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
}

// e.g. Rgb(255, 128, 0) gives 0xFF8000.
uint32_t Rgb(int r, int g, int b) {
  return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

}  // namespace

ScreenPainter::~ScreenPainter() {
  // Stops the mover first so that it no longer uses the display when the display is closed.
  StopMoving();
  if (display_ == nullptr) return;
  if (texture_) XFreePixmap(display_, texture_);
  if (gc_) XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

bool ScreenPainter::Open(const std::string& display, int width, int height, std::string& error) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) {
    error = "cannot open " + display;
    return false;
  }
  width_ = width;
  height_ = height;
  root_ = DefaultRootWindow(display_);
  gc_ = XCreateGC(display_, root_, 0, nullptr);
  texture_ = XCreatePixmap(display_, root_, width * 2, height, 24);
  std::vector<uint32_t> texture(static_cast<size_t>(width) * 2 * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 2; ++x) {
      // Stripes and a checker of several frequencies: enough detail to cost the encoder work.
      const int stripe = (x / 24 + y / 96) % 6;
      const int checker = ((x / 8) ^ (y / 8)) & 1;
      texture[static_cast<size_t>(y) * width * 2 + x] = Rgb(
          40 * stripe + 30 * checker, (x * 255 / (width * 2)), (y * 255 / height) ^ (checker * 60));
    }
  }
  PutPicture(display_, texture_, gc_, texture, width * 2, height);
  XSync(display_, False);
  return true;
}

std::vector<uint32_t> ScreenPainter::StillPicture(int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  const uint32_t blocks[6] = {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0, 0xF0C020, 0x202020};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t colour;
      if (y < height / 2) {
        // Six equal blocks across the top half; for a width of 1280, x = 1279 gives 7674 / 1280 =
        // 5, the last block.
        colour = blocks[(x * 6) / width];
      } else {
        const int r = x * 255 / width;
        // The bottom half's green runs from 0 at its first row to 254 at the last; with a height
        // of 720, that is rows 360 to 719.
        const int g = (y - height / 2) * 255 / (height - height / 2);
        colour = Rgb(r, g, 255 - r / 2);
      }
      pixels[static_cast<size_t>(y) * width + x] = colour;
    }
  }
  return pixels;
}

void ScreenPainter::PaintStill() {
  std::vector<uint32_t> pixels = StillPicture(width_, height_);
  PutPicture(display_, root_, gc_, pixels, width_, height_);
  XSync(display_, False);
}

void ScreenPainter::StartMoving(double hz) {
  moving_ = true;
  mover_ = std::thread(&ScreenPainter::MoveLoop, this, hz);
}

void ScreenPainter::StopMoving() {
  moving_ = false;
  if (mover_.joinable()) mover_.join();
}

void ScreenPainter::MoveLoop(double hz) {
  // At 60 Hz the period is 16666666 ns. Advancing `next` by whole periods keeps the rate from
  // drifting when a copy runs late.
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / hz));
  auto next = std::chrono::steady_clock::now();
  // The offset stays below width_, so the width_-wide source window always fits in the 2*width_
  // texture.
  for (int offset = 0; moving_; offset = (offset + 7) % width_) {
    XCopyArea(display_, texture_, root_, gc_, offset, 0, width_, height_, 0, 0);
    XSync(display_, False);
    ++moves_;
    next += period;
    std::this_thread::sleep_until(next);
  }
}

double RgbPsnr(const std::vector<uint8_t>& rgb, const std::vector<uint32_t>& expected) {
  // Returns 0 for mismatched sizes or empty input, so a failed comparison never passes a
  // threshold.
  if (rgb.size() != expected.size() * 3 || expected.empty()) return 0;
  double squares = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      // c = 0, 1, 2 shifts by 16, 8, 0, pulling out red, green and blue in the same order as the
      // RGB bytes.
      const double want = (expected[i] >> (16 - 8 * c)) & 0xFF;
      const double d = rgb[i * 3 + c] - want;
      squares += d * d;
    }
  }
  const double mse = squares / (static_cast<double>(expected.size()) * 3);
  // Identical pictures score 99. For example, an MSE of 6.5 gives 10*log10(65025/6.5), about 40
  // dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace orvan::test
