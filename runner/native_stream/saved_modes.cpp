/*
 * Converts saved display modes to and from a versioned, tab-separated text and keeps them in a
 * state file. Parsing is forgiving: a wrong header gives nothing, a bad line is dropped, and a
 * repeated output keeps its later values in its first position. A write goes to a side file that
 * is then renamed over the target.
 */
#include "saved_modes.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace orvan {
namespace {

constexpr const char* kHeader = "orvan saved display modes 1";
constexpr size_t kFieldCount = 7;
// Reading takes at most this many bytes; anything after that is ignored.
constexpr size_t kMaxFileSize = 64 * 1024;

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    // When no tab is found, npos minus start is still huge, so substr takes the rest of the line.
    // For example, "a\t\tb" gives "a", "", "b", and an empty line gives one empty field.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

template <typename T>
bool ParseNumber(const std::string& text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must consume the whole text. "19x0" stops at x and fails, a value outside T's range
  // fails, and so does a leading '+' or space.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool ParseLine(const std::string& line, SavedMode& mode) {
  std::vector<std::string> f = SplitTabs(line);
  // The line needs exactly seven fields and a non-empty name, so a trailing tab adds an empty
  // eighth field and rejects the line.
  if (f.size() != kFieldCount || f[0].empty()) return false;
  mode.output = f[0];
  return ParseNumber(f[1], mode.modeId) && ParseNumber(f[2], mode.width) &&
         ParseNumber(f[3], mode.height) && ParseNumber(f[4], mode.refreshHz) &&
         ParseNumber(f[5], mode.changedWidth) && ParseNumber(f[6], mode.changedHeight);
}

bool IsStorableName(const std::string& name) {
  // A tab or line break inside the name would split the record, and it could not be read back.
  return !name.empty() && name.find_first_of("\t\r\n") == std::string::npos;
}

}  // namespace

std::string FormatSavedModes(const std::vector<SavedMode>& modes) {
  std::ostringstream out;
  out << kHeader << '\n';
  for (const SavedMode& m : modes) {
    if (!IsStorableName(m.output)) continue;
    out << m.output << '\t' << m.modeId << '\t' << m.width << '\t' << m.height << '\t'
        << m.refreshHz << '\t' << m.changedWidth << '\t' << m.changedHeight << '\n';
  }
  return out.str();
}

std::vector<SavedMode> ParseSavedModes(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // getline drops only the line feed, so a header ending in \r does not match and the text gives
  // no modes.
  if (!std::getline(in, line) || line != kHeader) return {};
  std::vector<SavedMode> modes;
  std::map<std::string, size_t> position;
  while (std::getline(in, line)) {
    SavedMode mode;
    if (!ParseLine(line, mode)) continue;
    auto found = position.find(mode.output);
    if (found != position.end()) {
      modes[found->second] = mode;
    } else {
      position[mode.output] = modes.size();
      modes.push_back(mode);
    }
  }
  return modes;
}

std::vector<SavedMode> ReadSavedModes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text(kMaxFileSize, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  return ParseSavedModes(text);
}

bool WriteSavedModes(const std::string& path, const std::vector<SavedMode>& modes,
                     std::string& error) {
  std::error_code ec;
  if (modes.empty()) {
    // Removing a file that does not exist sets no error, so clearing state that is already gone
    // succeeds.
    std::filesystem::remove(path, ec);
    if (ec) error = "cannot remove " + path + ": " + ec.message();
    return !ec;
  }
  for (const SavedMode& m : modes) {
    if (!IsStorableName(m.output)) {
      error = "output name cannot be stored: " + m.output;
      return false;
    }
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string temporary = path + ".new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << FormatSavedModes(modes);
    file.flush();
    if (!file) {
      error = "cannot write " + temporary;
      return false;
    }
  }
  // On POSIX, a rename within one directory replaces the target in a single step, so a reader sees
  // the whole old list or the whole new one.
  std::filesystem::rename(temporary, path, ec);
  if (ec) error = "cannot replace " + path + ": " + ec.message();
  return !ec;
}

}  // namespace orvan
