/*
 * Table-driven checks of FindDisplayMode: each SearchCase gives the current mode, the offered
 * modes, the requested size and the expected index, and its name becomes the test name.
 */
#include "display_modes.h"

#include <gtest/gtest.h>

namespace orvan {
namespace {

struct SearchCase {
  const char* name;
  DisplayMode current;
  std::vector<DisplayMode> modes;
  int32_t width;
  int32_t height;
  // The index FindDisplayMode must return, or -1 when nothing matches.
  int expected;
};

class ModeSearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(ModeSearchTest, ChoosesTheRightMode) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(FindDisplayMode(c.modes, c.current, c.width, c.height), c.expected);
}

// The current mode of every case, so a match needs depth 32, and 144 Hz is the preferred rate.
const DisplayMode k1440At144{2560, 1440, 32, 144};

// Trace of "last_match_with_the_current_rate_wins": index 0 (60 Hz) is taken first, index 1 (144
// Hz) replaces it, index 2 (120 Hz) is skipped and index 3 (144 Hz) replaces it, giving 3. In
// "first_match_stays", index 0 is kept because index 1 runs at 60 Hz.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeSearchTest,
    testing::Values(SearchCase{"prefers_the_current_refresh_rate",
                               k1440At144,
                               {{2560, 1440, 32, 144}, {1920, 1080, 32, 60}, {1920, 1080, 32, 144}},
                               1920,
                               1080,
                               2},
                    SearchCase{"takes_another_rate_when_the_current_is_missing",
                               k1440At144,
                               {{2560, 1440, 32, 144}, {1920, 1080, 32, 60}, {1280, 720, 32, 144}},
                               1920,
                               1080,
                               1},
                    SearchCase{"first_match_stays_when_it_has_the_current_rate",
                               k1440At144,
                               {{1920, 1080, 32, 144}, {1920, 1080, 32, 60}},
                               1920,
                               1080,
                               0},
                    SearchCase{"last_match_with_the_current_rate_wins",
                               k1440At144,
                               {{1920, 1080, 32, 60},
                                {1920, 1080, 32, 144},
                                {1920, 1080, 32, 120},
                                {1920, 1080, 32, 144}},
                               1920,
                               1080,
                               3},
                    SearchCase{"other_colour_depth_is_skipped",
                               k1440At144,
                               {{1920, 1080, 16, 144}, {1920, 1080, 32, 60}},
                               1920,
                               1080,
                               1},
                    SearchCase{"no_mode_at_the_current_depth",
                               k1440At144,
                               {{1920, 1080, 16, 144}, {1920, 1080, 8, 60}},
                               1920,
                               1080,
                               -1},
                    SearchCase{
                        "size_not_offered", k1440At144, {{2560, 1440, 32, 144}}, 1920, 1080, -1},
                    SearchCase{"width_and_height_both_count",
                               k1440At144,
                               {{1920, 1200, 32, 144}, {1080, 1920, 32, 144}},
                               1920,
                               1080,
                               -1},
                    SearchCase{"no_modes", k1440At144, {}, 1920, 1080, -1}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvan
