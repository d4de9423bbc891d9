#include "thumbnails.h"

#include <algorithm>

#include "monitors.h"

namespace orvan {
namespace {

// How the output pixels along one axis are made from source pixels. Measured in units of
// 1/(source * destination), output pixel i covers [i*S, (i+1)*S) and source pixel j covers
// [j*D, (j+1)*D), so every overlap is a whole number and the weights of one output pixel sum
// to S exactly. Output pixel i uses source pixels first[i] .. first[i] + count[i] - 1 with the
// weights starting at weights[offset[i]].
struct AxisPlan {
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<size_t> offset;
  std::vector<uint32_t> weights;
  // Non-zero when every output pixel takes exactly `box` source pixels at equal weight (an
  // integer ratio): the sums then skip the weights, which makes them smaller and faster.
  int32_t box = 0;
  // What the (possibly unweighted) sums of one output pixel add up to per unit of colour.
  uint64_t total = 0;
};

AxisPlan PlanAxis(int32_t source, int32_t destination) {
  AxisPlan plan;
  const int64_t s = source;
  const int64_t d = destination;
  for (int64_t i = 0; i < d; ++i) {
    int64_t begin = i * s;
    int64_t end = begin + s;
    int64_t j = begin / d;
    plan.first.push_back(static_cast<int32_t>(j));
    plan.offset.push_back(plan.weights.size());
    int32_t count = 0;
    for (; j * d < end && j < s; ++j, ++count) {
      int64_t overlap = std::min(end, (j + 1) * d) - std::max(begin, j * d);
      plan.weights.push_back(static_cast<uint32_t>(overlap));
    }
    plan.count.push_back(count);
  }
  bool integer_ratio = s % d == 0;
  plan.box = integer_ratio ? static_cast<int32_t>(s / d) : 0;
  plan.total = integer_ratio ? static_cast<uint64_t>(s / d) : static_cast<uint64_t>(s);
  return plan;
}

// One source row shrunk horizontally: the weighted colour sums of every output pixel
// (at most 255 * source width each).
void ShrinkRow(const uint8_t* row, const AxisPlan& plan, std::vector<uint32_t>& out) {
  const size_t width = plan.first.size();
  if (plan.box == 2) {
    for (size_t x = 0; x < width; ++x, row += 8) {
      out[x * 3 + 0] = uint32_t{row[0]} + row[4];
      out[x * 3 + 1] = uint32_t{row[1]} + row[5];
      out[x * 3 + 2] = uint32_t{row[2]} + row[6];
    }
    return;
  }
  if (plan.box > 0) {
    for (size_t x = 0; x < width; ++x) {
      uint32_t b = 0, g = 0, r = 0;
      for (int32_t k = 0; k < plan.box; ++k, row += 4) {
        b += row[0];
        g += row[1];
        r += row[2];
      }
      out[x * 3 + 0] = b;
      out[x * 3 + 1] = g;
      out[x * 3 + 2] = r;
    }
    return;
  }
  for (size_t x = 0; x < width; ++x) {
    const uint8_t* p = row + static_cast<size_t>(plan.first[x]) * 4;
    const uint32_t* w = &plan.weights[plan.offset[x]];
    uint32_t b = 0, g = 0, r = 0;
    for (int32_t k = 0; k < plan.count[x]; ++k, p += 4) {
      b += w[k] * p[0];
      g += w[k] * p[1];
      r += w[k] * p[2];
    }
    out[x * 3 + 0] = b;
    out[x * 3 + 1] = g;
    out[x * 3 + 2] = r;
  }
}

// The vertical pass, with sums of type Sum wide enough for 255 * source width * height.
template <typename Sum>
void Shrink(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceStride,
            int32_t width, int32_t height, uint8_t* out) {
  AxisPlan columns = PlanAxis(sourceWidth, width);
  AxisPlan rows = PlanAxis(sourceHeight, height);
  const size_t values = static_cast<size_t>(width) * 3;
  std::vector<uint32_t> row_sums(values);
  std::vector<Sum> sums(values);
  // value = sum / (columns.total * rows.total), as a multiply by a 2^40-scaled reciprocal.
  const uint64_t reciprocal =
      ((uint64_t{1} << 40) + columns.total * rows.total - 1) / (columns.total * rows.total);
  for (int32_t y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), Sum{0});
    const uint32_t* w = &rows.weights[rows.offset[static_cast<size_t>(y)]];
    for (int32_t k = 0; k < rows.count[static_cast<size_t>(y)]; ++k) {
      const size_t source_row = static_cast<size_t>(rows.first[static_cast<size_t>(y)] + k);
      ShrinkRow(source + source_row * static_cast<size_t>(sourceStride), columns, row_sums);
      const Sum weight = rows.box > 0 ? Sum{1} : Sum{w[k]};
      for (size_t i = 0; i < values; ++i) sums[i] += weight * row_sums[i];
    }
    uint8_t* dst = out + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      for (size_t c = 0; c < 3; ++c) {
        uint64_t value =
            (static_cast<uint64_t>(sums[x * 3 + c]) * reciprocal + (uint64_t{1} << 39)) >> 40;
        dst[x * 4 + c] = static_cast<uint8_t>(std::min<uint64_t>(255, value));
      }
      dst[x * 4 + 3] = 255;
    }
  }
}

// Halving both sides, the common case (1920 wide to 960): each output pixel is the rounded
// mean of a 2x2 block, in one pass that compilers vectorise.
void HalveBgra(const uint8_t* source, int32_t sourceStride, int32_t width, int32_t height,
               uint8_t* out) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* top = source + static_cast<size_t>(2 * y) * static_cast<size_t>(sourceStride);
    const uint8_t* bottom = top + sourceStride;
    uint8_t* dst = out + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x, top += 8, bottom += 8, dst += 4) {
      for (int c = 0; c < 3; ++c) {
        dst[c] = static_cast<uint8_t>((top[c] + top[c + 4] + bottom[c] + bottom[c + 4] + 2) >> 2);
      }
      dst[3] = 255;
    }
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
  out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  if (sourceWidth == 2 * width && sourceHeight == 2 * height) {
    return HalveBgra(source, sourceStride, width, height, out.data());
  }
  // 32-bit sums while 255 * width * height fits (up to about 4K screens), else 64-bit.
  const uint64_t largest =
      255ull * static_cast<uint64_t>(sourceWidth) * static_cast<uint64_t>(sourceHeight);
  if (largest <= UINT32_MAX) {
    Shrink<uint32_t>(source, sourceWidth, sourceHeight, sourceStride, width, height, out.data());
  } else {
    Shrink<uint64_t>(source, sourceWidth, sourceHeight, sourceStride, width, height, out.data());
  }
}

bool CaptureMonitorThumbnail(int32_t monitor, int32_t maxWidth, int32_t& width, int32_t& height,
                             std::vector<uint8_t>& pixels, std::string& error) {
  MonitorEntry entry;
  if (!MonitorAt(monitor, entry)) {
    error = "no such monitor";
    return false;
  }
  if (!ThumbnailSize(entry.width, entry.height, maxWidth, width, height)) {
    error = "no thumbnail size for this monitor and width";
    return false;
  }
  return GrabMonitorScaled(entry, width, height, pixels, error);
}

}  // namespace orvan
