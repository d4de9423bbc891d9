// UTF-8 and wide text on Linux, where wchar_t holds one Unicode code point.
#include <cstdint>
#include <string>

#include "monitors.h"
#include "x_monitors.h"

namespace orvan {
namespace {

// Surrogates and values past U+10FFFF become U+FFFD. Other code points take one to four bytes,
// e.g. U+00E9 gives 0xC3 0xA9.
void AppendUtf8(uint32_t c, std::string& out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `i`; gives its length, or 0 when the bytes are not valid.
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& c) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  // The lead byte's high bits give the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three
  // and 11110xxx four. A continuation byte, or 0xF8 and above, gives 0.
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  // A sequence cut off by the end of the text counts as invalid.
  if (length == 0 || i + length > text.size()) return 0;
  static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  c = lead & kLeadMask[length];
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, e.g. 0xC0 0x80, which decodes to 0 and so falls under the two-byte
  // minimum of 0x80.
  if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  // A negative wchar_t turns into a value above 0x10FFFF and so becomes U+FFFD.
  for (wchar_t c : text) AppendUtf8(static_cast<uint32_t>(c), out);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    size_t length = DecodeUtf8(text, i, c);
    // A byte that starts no valid sequence is kept as the code point of its own value, and
    // decoding resumes at the next byte, so no input is dropped.
    if (length == 0) {
      c = static_cast<uint8_t>(text[i]);
      length = 1;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

}  // namespace orvan
