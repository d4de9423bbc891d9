// The Linux display server keeps no "registry" mode that a restore could return to, so the
// mode of every output Orvan switched is written to a small state file before the switch and
// removed after the restore. A run that crashed in between leaves the file behind, and the
// next start puts those outputs back. Nothing else is stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvan {

struct SavedMode {
  std::string output;   // RandR output name
  uint64_t modeId = 0;  // the saved mode's RandR id (valid while the server runs)
  int32_t width = 0;    // saved mode size as shown on the desktop
  int32_t height = 0;
  int32_t refreshHz = 0;     // saved mode refresh rate, rounded
  int32_t changedWidth = 0;  // the size Orvan switched the output to
  int32_t changedHeight = 0;
};

// Text form: a header line, then one tab-separated line per output.
std::string FormatSavedModes(const std::vector<SavedMode>& modes);
// Reads the text form; lines that are malformed are skipped, and later lines for the same
// output replace earlier ones. Text without the header gives no modes.
std::vector<SavedMode> ParseSavedModes(const std::string& text);

// The state file at `path`. Reading a missing file gives no modes. Writing an empty list
// removes the file. Writes replace the file atomically.
std::vector<SavedMode> ReadSavedModes(const std::string& path);
bool WriteSavedModes(const std::string& path, const std::vector<SavedMode>& modes,
                     std::string& error);

}  // namespace orvan
