/*
 * Builds synthetic EDID base blocks with MakeEdid and checks EdidMonitorName on them: a name in a
 * later slot, full 13-character text, trimming, dropped control bytes, a bad checksum, short or
 * empty input and extension bytes. A separate test turns the first slot into a detailed timing.
 */
#include "edid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvan {
namespace {

// A base EDID block whose descriptor slots hold `descriptors` (tag, text) in order; the rest
// are dummy descriptors (tag 0x10). The checksum is made valid unless `break_checksum`.
std::vector<uint8_t> MakeEdid(const std::vector<std::pair<uint8_t, std::string>>& descriptors,
                              bool break_checksum = false) {
  std::vector<uint8_t> edid(128, 0);
  const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(edid.data(), header, sizeof(header));
  const size_t offsets[] = {54, 72, 90, 108};
  for (size_t slot = 0; slot < 4; ++slot) {
    uint8_t* d = &edid[offsets[slot]];
    // Unused slots get tag 0x10, so none of them looks like a name descriptor.
    d[3] = 0x10;
    if (slot >= descriptors.size()) continue;
    d[3] = descriptors[slot].first;
    const std::string& text = descriptors[slot].second;
    // The text field is padded with spaces to 13 bytes, and longer text is cut at 13.
    std::memset(d + 5, 0x20, 13);
    std::memcpy(d + 5, text.data(), std::min<size_t>(text.size(), 13));
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + edid[i]);
  // Byte 127 becomes 0x100 minus the sum of the others, so all 128 add to 0 modulo 256 (a sum of
  // 0x37 gives 0xC9); break_checksum adds 1, making the total 1.
  edid[127] = static_cast<uint8_t>(0x100 - sum + (break_checksum ? 1 : 0));
  return edid;
}

struct EdidCase {
  const char* name;
  std::vector<uint8_t> edid;
  std::string expected;
};

class EdidNameTest : public testing::TestWithParam<EdidCase> {};

TEST_P(EdidNameTest, ReadsTheMonitorName) {
  EXPECT_EQ(EdidMonitorName(GetParam().edid), GetParam().expected);
}

std::vector<uint8_t> WithExtension(std::vector<uint8_t> edid) {
  // Grows the block to 256 bytes filled with 0x42; the name must come only from the first 128.
  edid.resize(256, 0x42);
  return edid;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdidNameTest,
    testing::Values(
        EdidCase{"name_with_line_feed", MakeEdid({{0xFC, "DELL U2720Q\n"}}), "DELL U2720Q"},
        EdidCase{"name_in_a_later_slot",
                 MakeEdid({{0xFF, "SERIAL123\n"}, {0xFD, ""}, {0xFC, "LG TV\n"}}), "LG TV"},
        EdidCase{"thirteen_characters", MakeEdid({{0xFC, "ABCDEFGHIJKLM"}}), "ABCDEFGHIJKLM"},
        EdidCase{"padding_trimmed", MakeEdid({{0xFC, "TV  "}}), "TV"},
        EdidCase{"no_name_descriptor", MakeEdid({{0xFF, "SERIAL\n"}}), ""},
        EdidCase{"bad_checksum", MakeEdid({{0xFC, "X\n"}}, true), ""},
        EdidCase{"too_short", std::vector<uint8_t>(64, 0), ""}, EdidCase{"empty", {}, ""},
        EdidCase{"control_bytes_dropped",
                 MakeEdid({{0xFC,
                            "A\x01"
                            "B\x7f"
                            "C\n"}}),
                 "ABC"},
        EdidCase{"extension_blocks_ignored", WithExtension(MakeEdid({{0xFC, "HDMI\n"}})), "HDMI"}),
    [](const testing::TestParamInfo<EdidCase>& info) { return std::string(info.param.name); });

TEST(EdidNameTest, TimingDescriptorIsNotAName) {
  std::vector<uint8_t> edid = MakeEdid({{0xFC, "NAME\n"}});
  edid[54] = 0x02;  // a non-zero pixel clock: a detailed timing, not a display descriptor
  // Taking the 2 back out of the checksum keeps the block valid, so only the descriptor check
  // rejects the name.
  edid[127] = static_cast<uint8_t>(edid[127] - 0x02);
  EXPECT_EQ(EdidMonitorName(edid), "");
}

}  // namespace
}  // namespace orvan
