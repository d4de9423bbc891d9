#include "thumbnails.h"

#include <algorithm>

namespace orvan {
namespace {

// How one output pixel along an axis is made from source pixels: the run [first, first +
// weights.size()) with integer weights that sum to the source length of the axis.
struct Taps {
  int32_t first = 0;
  std::vector<uint32_t> weights;
};

// Measured in units of 1/(source * destination): output pixel i covers [i*S, (i+1)*S) and
// source pixel j covers [j*D, (j+1)*D), so every overlap is a whole number and the weights of
// one output pixel sum to S exactly.
std::vector<Taps> AxisTaps(int32_t source, int32_t destination) {
  std::vector<Taps> taps(static_cast<size_t>(destination));
  const int64_t s = source;
  const int64_t d = destination;
  for (int64_t i = 0; i < d; ++i) {
    int64_t begin = i * s;
    int64_t end = begin + s;
    Taps& t = taps[static_cast<size_t>(i)];
    t.first = static_cast<int32_t>(begin / d);
    for (int64_t j = t.first; j * d < end && j < s; ++j) {
      int64_t overlap = std::min(end, (j + 1) * d) - std::max(begin, j * d);
      t.weights.push_back(static_cast<uint32_t>(overlap));
    }
  }
  return taps;
}

// One source row shrunk horizontally: three colour sums per output pixel, kept with 8 extra
// bits of precision.
void ShrinkRow(const uint8_t* row, const std::vector<Taps>& taps, uint32_t sourceWidth,
               std::vector<uint32_t>& out) {
  for (size_t x = 0; x < taps.size(); ++x) {
    const Taps& t = taps[x];
    const uint8_t* p = row + static_cast<size_t>(t.first) * 4;
    uint32_t b = 0, g = 0, r = 0;
    for (uint32_t w : t.weights) {
      b += w * p[0];
      g += w * p[1];
      r += w * p[2];
      p += 4;
    }
    out[x * 3 + 0] = (b << 8) / sourceWidth;
    out[x * 3 + 1] = (g << 8) / sourceWidth;
    out[x * 3 + 2] = (r << 8) / sourceWidth;
  }
}

}  // namespace

bool ThumbnailSize(int32_t monitorWidth, int32_t monitorHeight, int32_t maxWidth, int32_t& width,
                   int32_t& height) {
  if (monitorWidth < 1 || monitorHeight < 1 || maxWidth < 1) return false;
  width = std::min(maxWidth, monitorWidth);
  int64_t scaled = static_cast<int64_t>(monitorHeight) * width / monitorWidth;
  height = static_cast<int32_t>(std::max<int64_t>(1, scaled));
  return true;
}

void DownscaleBgra(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                   int32_t sourceStride, int32_t width, int32_t height, std::vector<uint8_t>& out) {
  std::vector<Taps> columns = AxisTaps(sourceWidth, width);
  std::vector<Taps> rows = AxisTaps(sourceHeight, height);
  out.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 255);
  std::vector<uint32_t> shrunk(static_cast<size_t>(width) * 3);
  std::vector<uint64_t> sums(static_cast<size_t>(width) * 3);
  for (int32_t y = 0; y < height; ++y) {
    const Taps& t = rows[static_cast<size_t>(y)];
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const uint8_t* row = source + static_cast<size_t>(t.first + static_cast<int32_t>(k)) *
                                        static_cast<size_t>(sourceStride);
      ShrinkRow(row, columns, static_cast<uint32_t>(sourceWidth), shrunk);
      for (size_t i = 0; i < sums.size(); ++i) sums[i] += uint64_t{t.weights[k]} * shrunk[i];
    }
    // Divide by the weight total and the 8 extra bits, rounding to nearest.
    const uint64_t divisor = static_cast<uint64_t>(sourceHeight) << 8;
    uint8_t* dst = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        uint64_t sum = sums[static_cast<size_t>(x) * 3 + static_cast<size_t>(c)];
        dst[x * 4 + c] =
            static_cast<uint8_t>(std::min<uint64_t>(255, (sum + divisor / 2) / divisor));
      }
    }
  }
}

}  // namespace orvan
