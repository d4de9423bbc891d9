/*
 * Checks ThumbnailSize and DownscaleBgra against tables of small cases with worked expectations,
 * plus one colour picture that keeps the three channels apart. The downscale cases feed grey BGRA
 * pictures built by GreyPicture, whose alpha is 0 and whose row padding is filled with 0x11, so
 * the output's alpha of 255 and the untouched padding can both be checked. A tolerance of one
 * level allows for rounding.
 */
#include "thumbnails.h"

#include <gtest/gtest.h>

namespace orvan {
namespace {

struct SizeCase {
  int32_t monitorWidth;
  int32_t monitorHeight;
  int32_t maxWidth;
  bool ok;
  int32_t width;
  int32_t height;
};

class ThumbnailSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailSizeTest, NeverEnlargedHeightAtLeastOne) {
  const SizeCase& c = GetParam();
  int32_t width = -1;
  int32_t height = -1;
  // Output values start at -1 so that a case expecting success cannot pass on untouched outputs.
  ASSERT_EQ(ThumbnailSize(c.monitorWidth, c.monitorHeight, c.maxWidth, width, height), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
}

// The 1366x768 case shows truncation: 768 * 960 / 1366 = 539.7, kept as 539. The 2560x1080 case at
// width 1 gives 1080 / 2560 = 0, which is raised to the minimum of 1.
INSTANTIATE_TEST_SUITE_P(Cases, ThumbnailSizeTest,
                         testing::Values(SizeCase{1920, 1080, 480, true, 480, 270},
                                         SizeCase{1920, 1080, 960, true, 960, 540},
                                         SizeCase{1280, 1024, 1920, true, 1280, 1024},
                                         SizeCase{2560, 1080, 1, true, 1, 1},
                                         SizeCase{1920, 1200, 1000, true, 1000, 625},
                                         SizeCase{1366, 768, 960, true, 960, 539},  // truncated
                                         SizeCase{1080, 1920, 480, true, 480, 853},
                                         SizeCase{32767, 32767, 32767, true, 32767, 32767},
                                         SizeCase{0, 0, 480, false, 0, 0},
                                         SizeCase{1920, 0, 480, false, 0, 0},
                                         SizeCase{1920, 1080, 0, false, 0, 0},
                                         SizeCase{1920, 1080, -5, false, 0, 0}));

// A BGRA picture from rows of grey levels, each row padded by `padding` bytes of 0x11.
std::vector<uint8_t> GreyPicture(const std::vector<std::vector<uint8_t>>& rows, int padding) {
  // Each grey level v becomes the BGRA bytes v, v, v, 0. The padding goes after each row, so the
  // stride is width * 4 + padding.
  std::vector<uint8_t> pixels;
  for (const auto& row : rows) {
    for (uint8_t v : row) pixels.insert(pixels.end(), {v, v, v, 0});
    pixels.insert(pixels.end(), static_cast<size_t>(padding), 0x11);
  }
  return pixels;
}

struct ScaleCase {
  const char* name;
  std::vector<std::vector<uint8_t>> source;
  int padding;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> expected;  // grey level per output pixel, row by row
};

class DownscaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(DownscaleTest, AveragesTheCoveredArea) {
  const ScaleCase& c = GetParam();
  auto source_width = static_cast<int32_t>(c.source[0].size());
  auto source_height = static_cast<int32_t>(c.source.size());
  std::vector<uint8_t> source = GreyPicture(c.source, c.padding);
  std::vector<uint8_t> out;
  // The 4x2 to 2x1 case and the 2x2 checkerboard take the halving path: (0 + 255 + 255 + 0 + 2) >>
  // 2 = 128. The other cases go through the weighted plan.
  DownscaleBgra(source.data(), source_width, source_height, source_width * 4 + c.padding, c.width,
                c.height, out);
  ASSERT_EQ(out.size(), c.expected.size() * 4);
  for (size_t i = 0; i < c.expected.size(); ++i) {
    for (int channel = 0; channel < 3; ++channel) {
      // Weighted case: 5 columns to 2 gives each output 5 units over sources 2 units wide. The
      // first output takes weights 2, 2, 1 for 90, 0, 0, so 180 / 5 = 36. The second takes 1, 2, 2
      // for 0, 0, 150, so 300 / 5 = 60.
      EXPECT_NEAR(out[i * 4 + static_cast<size_t>(channel)], c.expected[i], 1) << "pixel " << i;
    }
    EXPECT_EQ(out[i * 4 + 3], 255) << "alpha of pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownscaleTest,
    testing::Values(
        ScaleCase{"same_size_copies", {{10, 20}, {30, 40}}, 0, 2, 2, {10, 20, 30, 40}},
        ScaleCase{
            "half_averages_blocks", {{0, 255, 100, 100}, {255, 0, 100, 100}}, 0, 2, 1, {128, 100}},
        ScaleCase{"checkerboard_to_one_pixel", {{0, 255}, {255, 0}}, 0, 1, 1, {128}},
        // Three columns into two: each output covers one and a half source columns.
        ScaleCase{"fractional_coverage_is_weighted", {{0, 255, 0}}, 0, 2, 1, {85, 85}},
        ScaleCase{"fractional_edges", {{90, 0, 0, 0, 150}}, 0, 2, 1, {36, 60}},
        ScaleCase{"row_padding_is_skipped", {{200, 200}, {100, 100}}, 12, 1, 2, {200, 100}},
        ScaleCase{"vertical_three_to_two", {{0}, {255}, {0}}, 4, 1, 2, {85, 85}}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

TEST(DownscaleColourTest, ChannelsStayApart) {
  // Blue, green, red and a grey pixel: channels are averaged separately.
  std::vector<uint8_t> source = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 60, 60, 60, 0};
  std::vector<uint8_t> out;
  // Four pixels into one is a box of 4, not the halving path, because the height does not halve.
  // Each channel sums to 255 + 60 = 315, and 315 / 4 = 78.75 rounds to 79, within 1 of 78.
  DownscaleBgra(source.data(), 4, 1, 16, 1, 1, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NEAR(out[0], (255 + 60) / 4, 1);
  EXPECT_NEAR(out[1], (255 + 60) / 4, 1);
  EXPECT_NEAR(out[2], (255 + 60) / 4, 1);
  EXPECT_EQ(out[3], 255);
}

}  // namespace
}  // namespace orvan
