/*
 * Checks the 128-byte EDID base block by its eight-byte header and byte sum, then scans the four
 * descriptor slots for the monitor name and turns its text field into a string. No byte after the
 * base block is read.
 */
#include "edid.h"

#include <array>
#include <cstddef>

namespace orvan {
namespace {

constexpr size_t kBlockSize = 128;
constexpr std::array<uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::array<size_t, 4> kDescriptorOffsets = {54, 72, 90, 108};
constexpr uint8_t kMonitorNameTag = 0xFC;
constexpr size_t kDescriptorTextOffset = 5;
constexpr size_t kDescriptorSize = 18;

bool IsValidBaseBlock(const std::vector<uint8_t>& edid) {
  if (edid.size() < kBlockSize) return false;
  for (size_t i = 0; i < kHeader.size(); ++i) {
    if (edid[i] != kHeader[i]) return false;
  }
  uint8_t sum = 0;
  // All 128 bytes, checksum byte 127 included, must add up to 0 modulo 256.
  for (size_t i = 0; i < kBlockSize; ++i) sum = static_cast<uint8_t>(sum + edid[i]);
  return sum == 0;
}

std::string DescriptorText(const std::vector<uint8_t>& edid, size_t offset) {
  std::string text;
  for (size_t i = offset + kDescriptorTextOffset; i < offset + kDescriptorSize; ++i) {
    uint8_t c = edid[i];
    // Text runs over at most 13 bytes (slot offsets 5 to 17) and ends early at a line feed or NUL;
    // other non-printable bytes are dropped.
    if (c == 0x0A || c == 0x00) break;
    if (c >= 0x20 && c <= 0x7E) text.push_back(static_cast<char>(c));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string EdidMonitorName(const std::vector<uint8_t>& edid) {
  if (!IsValidBaseBlock(edid)) return {};
  for (size_t offset : kDescriptorOffsets) {
    // A display descriptor starts with a zero pixel clock and a zero reserved byte.
    bool display_descriptor = edid[offset] == 0 && edid[offset + 1] == 0 && edid[offset + 2] == 0;
    if (display_descriptor && edid[offset + 3] == kMonitorNameTag) {
      return DescriptorText(edid, offset);
    }
  }
  return {};
}

}  // namespace orvan
