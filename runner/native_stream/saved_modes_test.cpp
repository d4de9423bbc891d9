/*
 * Checks the saved-mode text form and state file. It covers a round trip, which malformed texts
 * are skipped, and that a later line replaces an earlier one. It also checks that a name with a
 * tab is refused, and runs a write, rewrite and remove cycle in a temporary directory.
 */
#include "saved_modes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace orvan {
namespace {

// Equality is compared field by field here because SavedMode declares no comparison.
bool operator==(const SavedMode& a, const SavedMode& b) {
  return a.output == b.output && a.modeId == b.modeId && a.width == b.width &&
         a.height == b.height && a.refreshHz == b.refreshHz && a.changedWidth == b.changedWidth &&
         a.changedHeight == b.changedHeight;
}

// 0x1234 is written out as 4660, so modeId round-trips through a multi-digit decimal field.
const SavedMode kDummy0{"DUMMY0", 0x1234, 1920, 1080, 60, 1280, 720};
const SavedMode kHdmi{"HDMI-1", 77, 2560, 1440, 144, 1920, 1080};

TEST(SavedModesTest, RoundTrip) {
  std::vector<SavedMode> modes = {kDummy0, kHdmi};
  std::vector<SavedMode> back = ParseSavedModes(FormatSavedModes(modes));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0] == kDummy0);
  EXPECT_TRUE(back[1] == kHdmi);
}

struct ParseCase {
  const char* name;
  std::string text;
  size_t count;
};

class SavedModesParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(SavedModesParseTest, SkipsWhatIsMalformed) {
  EXPECT_EQ(ParseSavedModes(GetParam().text).size(), GetParam().count);
}

// This must equal the header the parser expects, plus its line feed, so a change of format version
// must be made in both places.
const std::string kHeader = "orvan saved display modes 1\n";

// getline still returns a last line that has no line feed. 99999999999 is beyond int32 and fails
// rather than wrapping. Two lines for A count as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedModesParseTest,
    testing::Values(
        ParseCase{"empty", "", 0}, ParseCase{"header_only", kHeader, 0},
        ParseCase{"no_header", "DUMMY0\t1\t1920\t1080\t60\t1280\t720\n", 0},
        ParseCase{"other_version",
                  "orvan saved display modes 2\nDUMMY0\t1\t1920\t1080\t60\t1280\t720\n", 0},
        ParseCase{"good", kHeader + "DUMMY0\t1\t1920\t1080\t60\t1280\t720\n", 1},
        ParseCase{"no_final_line_feed", kHeader + "A\t1\t1\t1\t1\t1\t1", 1},
        ParseCase{"missing_field", kHeader + "A\t1\t1920\t1080\t60\t1280\n", 0},
        ParseCase{"extra_field", kHeader + "A\t1\t1\t1\t1\t1\t1\t1\n", 0},
        ParseCase{"not_a_number", kHeader + "A\t1\t19x0\t1080\t60\t1280\t720\n", 0},
        ParseCase{"empty_number", kHeader + "A\t\t1920\t1080\t60\t1280\t720\n", 0},
        ParseCase{"empty_name", kHeader + "\t1\t1920\t1080\t60\t1280\t720\n", 0},
        ParseCase{"out_of_range", kHeader + "A\t1\t99999999999\t1\t1\t1\t1\n", 0},
        ParseCase{"bad_line_among_good",
                  kHeader + "A\t1\t1\t1\t1\t1\t1\ngarbage\nB\t2\t2\t2\t2\t2\t2\n", 2},
        ParseCase{"same_output_twice", kHeader + "A\t1\t1\t1\t1\t1\t1\nA\t2\t2\t2\t2\t2\t2\n", 1}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(SavedModesTest, LaterLineForTheSameOutputWins) {
  auto modes = ParseSavedModes(kHeader + "A\t1\t1\t1\t1\t1\t1\nA\t2\t2\t2\t2\t2\t2\n");
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].modeId, 2u);
}

TEST(SavedModesTest, UnstorableNamesAreRefused) {
  std::vector<SavedMode> modes = {{"BAD\tNAME", 1, 1, 1, 1, 1, 1}};
  // Formatting skips the bad name and leaves only the header, so parsing gives nothing.
  EXPECT_EQ(ParseSavedModes(FormatSavedModes(modes)).size(), 0u);
  std::string error;
  auto path = std::filesystem::temp_directory_path() / "orvan-unstorable-test";
  EXPECT_FALSE(WriteSavedModes(path.string(), modes, error));
  EXPECT_FALSE(error.empty());
  // The refusal happens before any file or directory is created.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SavedModesTest, FileIsWrittenReadAndRemoved) {
  // A random directory name keeps concurrent or leftover runs apart.
  std::mt19937_64 random(std::random_device{}());
  auto dir =
      std::filesystem::temp_directory_path() / ("orvan-saved-modes-" + std::to_string(random()));
  // Two missing directory levels check that WriteSavedModes creates the parents.
  std::string path = (dir / "state" / "modes").string();
  std::string error;
  EXPECT_TRUE(ReadSavedModes(path).empty());
  ASSERT_TRUE(WriteSavedModes(path, {kDummy0, kHdmi}, error)) << error;
  EXPECT_EQ(ReadSavedModes(path).size(), 2u);
  // A rewrite replaces the whole file rather than merging into it, so only kHdmi remains.
  ASSERT_TRUE(WriteSavedModes(path, {kHdmi}, error)) << error;
  auto modes = ReadSavedModes(path);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_TRUE(modes[0] == kHdmi);
  // An empty list removes the file itself, and remove_all then clears the directory.
  ASSERT_TRUE(WriteSavedModes(path, {}, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvan
