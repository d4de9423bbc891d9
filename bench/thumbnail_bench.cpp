// Thumbnail time per monitor: grab + scale (CaptureMonitorThumbnail) and JPEG (EncodeJpeg),
// 1920x1080 to 960 wide, as the app asks every 3 seconds for each monitor.
//   thumbnail_bench [iterations]
// Linux: starts its own Xvfb. Windows: uses the desktop it runs on (a 1920x1080 monitor 0).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "thumbnail_bench.h"
#include "thumbnails.h"

namespace orvan::bench {
namespace {

// Half the screen width, so a 1920x1080 screen should give 960x540. The first iteration checks
// this.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int32_t kThumbnailWidth = 960;

// Something like a desktop: smooth gradients, flat panels and fine "text" detail, so the JPEG
// encoder has real work to do.
std::vector<uint8_t> DesktopLikePicture() {
  std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
  // A fixed seed for the linear congruential step makes every run paint the same picture.
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &bgra[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
      seed = seed * 1103515245u + 12345u;
      // The screen is cut into 480x270 blocks, and a block is a flat 235 panel when its column
      // plus row index is a multiple of 3. For example, blocks (0,0), (1,2) and (3,0) are panels.
      bool panel = (x / 480 + y / 270) % 3 == 0;
      // In the top 12 rows of every 24, past x = 40 in each 480 column, a pixel is "text" when the
      // top 4 seed bits are below 6, which is about 6 in 16 pixels.
      bool text = (y % 24) < 12 && (x % 480) > 40 && (seed >> 28) < 6;
      // The gradient reaches at most (254 + 127) / 2 = 190.
      uint8_t base = panel ? 235 : static_cast<uint8_t>((x * 255 / kWidth + y * 128 / kHeight) / 2);
      // Bytes are in B, G, R, A order, and text pixels are a dark grey of 20.
      p[0] = text ? 20 : base;
      p[1] = text ? 20 : static_cast<uint8_t>(base / 2 + 60);
      p[2] = text ? 20 : static_cast<uint8_t>(255 - base);
      p[3] = 255;
    }
  }
  return bgra;
}

// The list is never empty, because main clamps the iteration count to at least 1.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

void Report(const char* name, const std::vector<double>& ms) {
  // p = 0.0 selects index 0, which is the minimum.
  std::printf("%-22s median %7.2f ms   p90 %7.2f ms   p99 %7.2f ms   min %7.2f ms\n", name,
              Percentile(ms, 0.5), Percentile(ms, 0.9), Percentile(ms, 0.99), Percentile(ms, 0.0));
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Keeps the picture on screen for the whole loop and times the grab-and-scale and the JPEG step
// separately in each iteration.
int Run(int iterations) {
  std::string error;
  std::unique_ptr<ScreenWithPicture> screen =
      ShowPicture(DesktopLikePicture(), kWidth, kHeight, error);
  if (!screen) {
    std::fprintf(stderr, "thumbnail_bench: %s\n", error.c_str());
    return 1;
  }
  std::vector<double> grab_ms, jpeg_ms, total_ms;
  size_t jpeg_bytes = 0;
  for (int i = 0; i < iterations; ++i) {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels, jpeg;
    auto start = std::chrono::steady_clock::now();
    if (!CaptureMonitorThumbnail(0, kThumbnailWidth, width, height, pixels, error)) {
      std::fprintf(stderr, "thumbnail_bench: grab failed: %s\n", error.c_str());
      return 1;
    }
    auto grabbed = std::chrono::steady_clock::now();
    if (!EncodeJpeg(pixels, width, height, 0.82f, jpeg, error)) {
      std::fprintf(stderr, "thumbnail_bench: JPEG failed: %s\n", error.c_str());
      return 1;
    }
    auto done = std::chrono::steady_clock::now();
    // The size is checked only on the first pass, and only after JPEG encoding. A mismatch means
    // the captured monitor is not 1920x1080.
    if (i == 0 && (width != kThumbnailWidth || height != kHeight / 2)) {
      std::fprintf(stderr, "thumbnail_bench: got %dx%d, the screen is not 1920x1080\n", width,
                   height);
      return 1;
    }
    grab_ms.push_back(Milliseconds(grabbed - start));
    jpeg_ms.push_back(Milliseconds(done - grabbed));
    total_ms.push_back(Milliseconds(done - start));
    // The printed JPEG size is the one from the last iteration.
    jpeg_bytes = jpeg.size();
  }
  std::printf("thumbnail 1920x1080 -> 960x540, %d iterations, JPEG %zu bytes\n", iterations,
              jpeg_bytes);
  Report("grab + scale", grab_ms);
  Report("JPEG (quality 0.82)", jpeg_ms);
  Report("thumbnail total", total_ms);
  return 0;
}

}  // namespace
}  // namespace orvan::bench

int main(int argc, char** argv) {
  // std::atoi gives 0 for a non-numeric argument, which the clamp raises to 1 iteration.
  int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  return orvan::bench::Run(std::clamp(iterations, 1, 100000));
}
