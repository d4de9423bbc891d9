/*
 * Checks the converter and cursor blending on small synthetic images. Solid colours must land
 * within 2 of their BT.709 limited-range values, and letterboxed pictures must sit at
 * EvenLetterbox's rectangles inside black bars. Banded conversion must give the same bytes as a
 * single Convert, and a 2x2 cursor must blend and clip at the image edges. SolidImage builds BGRX
 * input, and At reads one pixel's Y, U and V back out of an Nv12Buffer.
 */
#include "nv12_converter.h"

#include <gtest/gtest.h>

#include "cursor_overlay.h"

namespace orvan {
namespace {

struct Yuv {
  int y, u, v;
};

// A BGRX image filled with one RGB colour.
std::vector<uint8_t> SolidImage(int32_t width, int32_t height, uint32_t rgb) {
  std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < image.size(); i += 4) {
    // BGRX byte order: blue comes from the low byte of the 0xRRGGBB value and red from bits 16–23.
    image[i] = rgb & 0xFF;
    image[i + 1] = (rgb >> 8) & 0xFF;
    image[i + 2] = (rgb >> 16) & 0xFF;
    image[i + 3] = 0;
  }
  return image;
}

Yuv At(const Nv12Buffer& buffer, int32_t x, int32_t y) {
  const Nv12Frame& f = buffer.frame;
  // Chroma is shared by a 2x2 block: it sits in row y / 2, and the block's U, V pair starts at
  // byte (x / 2) × 2.
  const uint8_t* uv = f.chroma + (y / 2) * f.chromaStride + (x / 2) * 2;
  return {f.luma[y * f.lumaStride + x], uv[0], uv[1]};
}

void ExpectNear(Yuv got, Yuv want, const std::string& what) {
  EXPECT_NEAR(got.y, want.y, 2) << what;
  EXPECT_NEAR(got.u, want.u, 2) << what;
  EXPECT_NEAR(got.v, want.v, 2) << what;
}

TEST(Nv12Converter, ConvertsToBt709LimitedRange) {
  struct Case {
    uint32_t rgb;
    Yuv yuv;
  };
  // BT.709 studio range: Y = 16 + 219 * (0.2126 R + 0.7152 G + 0.0722 B), chroma around 128.
  const Case cases[] = {
      {0x000000, {16, 128, 128}}, {0xFFFFFF, {235, 128, 128}}, {0xFF0000, {63, 102, 240}},
      {0x00FF00, {173, 42, 26}},  {0x0000FF, {32, 240, 118}},  {0x808080, {126, 128, 128}},
  };
  Nv12Converter converter;
  for (const Case& c : cases) {
    // A fresh buffer per case starts black, so no value carries over between colours.
    Nv12Buffer buffer(64, 32);
    const std::vector<uint8_t> image = SolidImage(64, 32, c.rgb);
    ASSERT_TRUE(converter.Convert(image.data(), 64, 32, 64 * 4, buffer));
    // (10, 10) lies inside the picture. A 64x32 source in a 64x32 output takes the path without
    // scaling.
    ExpectNear(At(buffer, 10, 10), c.yuv, std::to_string(c.rgb));
  }
}

TEST(Nv12Converter, KeepsTheAspectWithCentredBlackBars) {
  struct Case {
    int32_t sw, sh, ow, oh;
    LetterboxRect rect;
  };
  // In the first case the 1350-wide picture leaves 284 pixels on the left and 286 on the right, so
  // the right bar is sampled one pixel past the picture's end.
  const Case cases[] = {
      {1280, 1024, 1920, 1080, {284, 0, 1350, 1080}},  // bars left and right
      {1920, 1080, 1280, 1024, {0, 152, 1280, 720}},   // bars above and below
      {3840, 2160, 1920, 1080, {0, 0, 1920, 1080}},    // fills exactly
      {1920, 1200, 1728, 1080, {0, 0, 1728, 1080}},
  };
  Nv12Converter converter;
  for (const Case& c : cases) {
    const LetterboxRect r = EvenLetterbox(c.sw, c.sh, c.ow, c.oh);
    const std::string what = std::to_string(c.sw) + "x" + std::to_string(c.sh);
    EXPECT_EQ(std::tie(r.left, r.top, r.width, r.height),
              std::tie(c.rect.left, c.rect.top, c.rect.width, c.rect.height))
        << what;
    Nv12Buffer buffer(c.ow, c.oh);
    const std::vector<uint8_t> white = SolidImage(c.sw, c.sh, 0xFFFFFF);
    ASSERT_TRUE(converter.Convert(white.data(), c.sw, c.sh, c.sw * 4, buffer)) << what;
    const Yuv black{16, 128, 128};
    const Yuv light{235, 128, 128};
    ExpectNear(At(buffer, r.left + 1, r.top + 1), light, what + " inside, top left");
    ExpectNear(At(buffer, r.left + r.width - 2, r.top + r.height - 2), light, what + " inside");
    // Bars are checked only when they are at least two pixels wide, so the sampled pixel's whole
    // 2x2 chroma block lies inside the bar.
    if (r.left >= 2) {
      ExpectNear(At(buffer, r.left - 2, c.oh / 2), black, what + " left bar");
      ExpectNear(At(buffer, r.left + r.width + 1, c.oh / 2), black, what + " right bar");
    }
    if (r.top >= 2) {
      ExpectNear(At(buffer, c.ow / 2, r.top - 2), black, what + " top bar");
      ExpectNear(At(buffer, c.ow / 2, r.top + r.height + 1), black, what + " bottom bar");
    }
  }
}

TEST(Nv12Converter, BandByBandGivesTheSamePictureAsAllAtOnce) {
  std::vector<uint8_t> image(640 * 360 * 4);
  // The byte pattern also shifts per row (2560 bytes is one 640-pixel row), so every band sees
  // different data.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 2560);
  // Three outputs: the source's own size, a smaller 426x240, and a taller 640x480.
  for (auto [ow, oh] : {std::pair{640, 360}, std::pair{426, 240}, std::pair{640, 480}}) {
    Nv12Converter whole;
    Nv12Converter banded;
    Nv12Buffer expected(ow, oh);
    Nv12Buffer got(ow, oh);
    ASSERT_TRUE(whole.Convert(image.data(), 640, 360, 640 * 4, expected));
    ASSERT_TRUE(banded.Begin(640, 360, got));
    // 46-row bands: the last one asks for rows 322 to 368 and relies on Band to stop at 360.
    for (int32_t row = 0; row < 360; row += 46) {
      ASSERT_TRUE(banded.Band(image.data(), 640 * 4, row, row + 46));
    }
    ASSERT_TRUE(banded.Finish());
    // Whole buffers are compared, so bars and padding must match as well.
    EXPECT_EQ(got.bytes, expected.bytes) << ow << "x" << oh;
  }
}

TEST(CursorOverlay, BlendsPremultipliedPixelsAndClipsAtTheEdges) {
  // A 2x2 cursor: opaque red, transparent, half-covering white (premultiplied), opaque blue.
  const uint32_t cursor[4] = {0xFFFF0000, 0x00000000, 0x80808080, 0xFF0000FF};
  struct Case {
    int32_t x, y;
    std::vector<uint32_t> expected;  // the 2x2 image after blending, as 0x00RRGGBB
  };
  // Half-covering white over 0x102030 gives about 0x80 + channel × (255 − 0x80) / 255 per channel.
  // For red that is 128 + 16 × 127 / 255 ≈ 136, which the tolerance of 1 accepts against 0x87.
  const Case cases[] = {
      {0, 0, {0xFF0000, 0x102030, 0x878F97, 0x0000FF}},
      {1, 1, {0x102030, 0x102030, 0x102030, 0xFF0000}},    // only the top-left pixel lands
      {-1, -1, {0x0000FF, 0x102030, 0x102030, 0x102030}},  // only the bottom-right pixel
      {5, 5, {0x102030, 0x102030, 0x102030, 0x102030}},    // outside
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = SolidImage(2, 2, 0x102030);
    // The image shows the screen area from (100, 200); the cursor is placed relative to it.
    BlendCursor({100 + c.x, 200 + c.y, 2, 2, cursor}, image.data(), 100, 200, 2, 2, 8);
    for (size_t i = 0; i < 4; ++i) {
      // Reassembles 0xRRGGBB from the B, G, R bytes of each blended pixel.
      const uint32_t rgb = image[i * 4 + 2] << 16 | image[i * 4 + 1] << 8 | image[i * 4];
      EXPECT_NEAR(static_cast<double>(rgb >> 16), c.expected[i] >> 16, 1) << c.x << " px " << i;
      EXPECT_NEAR(static_cast<double>((rgb >> 8) & 0xFF), (c.expected[i] >> 8) & 0xFF, 1);
      EXPECT_NEAR(static_cast<double>(rgb & 0xFF), c.expected[i] & 0xFF, 1);
    }
  }
}

}  // namespace
}  // namespace orvan
