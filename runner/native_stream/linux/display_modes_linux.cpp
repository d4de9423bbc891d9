// Display mode changes through RandR: the monitor's CRTC is switched to another mode of its
// output, and the screen is resized to hold every active CRTC. The mode each changed output
// had is kept in the saved-mode file until it is restored.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "display_modes.h"
#include "saved_modes.h"
#include "x_display.h"
#include "x_monitors.h"
#include "x_resources.h"

namespace orvan {
namespace {

// The RandR state of one monitor's output, read on a fresh connection.
struct OutputState {
  ScreenResources resources;
  OutputInfo output;
  CrtcInfo crtc;
  RRCrtc crtcId = None;
  std::string outputName;
  DisplayMode current;
};

int32_t RefreshHz(const XRRModeInfo& mode) {
  if (mode.hTotal == 0 || mode.vTotal == 0) return 0;
  double hz = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
  if (mode.modeFlags & RR_Interlace) hz *= 2;
  if (mode.modeFlags & RR_DoubleScan) hz /= 2;
  return static_cast<int32_t>(std::lround(hz));
}

const XRRModeInfo* FindModeInfo(const XRRScreenResources& resources, RRMode id) {
  for (int i = 0; i < resources.nmode; ++i) {
    if (resources.modes[i].id == id) return &resources.modes[i];
  }
  return nullptr;
}

// The mode as it shows on the desktop: a CRTC turned by 90 or 270 degrees swaps the sides.
DisplayMode ShownMode(const XRRModeInfo& mode, Rotation rotation, int depth) {
  bool turned = (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
  auto width = static_cast<int32_t>(mode.width);
  auto height = static_cast<int32_t>(mode.height);
  return {turned ? height : width, turned ? width : height, depth, RefreshHz(mode)};
}

bool ReadOutputState(Display* display, int32_t index, OutputState& state, std::string& error) {
  std::vector<XMonitor> monitors = ListXMonitors(display);
  if (index < 0 || static_cast<size_t>(index) >= monitors.size()) {
    error = "no such monitor";
    return false;
  }
  const XMonitor& monitor = monitors[static_cast<size_t>(index)];
  if (monitor.output == None || monitor.crtc == None) {
    error = "the monitor has no active output";
    return false;
  }
  state.resources.reset(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
  if (!state.resources) {
    error = "cannot read the screen resources";
    return false;
  }
  state.output.reset(XRRGetOutputInfo(display, state.resources.get(), monitor.output));
  state.crtcId = monitor.crtc;
  state.crtc.reset(XRRGetCrtcInfo(display, state.resources.get(), monitor.crtc));
  const XRRModeInfo* mode = state.crtc ? FindModeInfo(*state.resources, state.crtc->mode) : nullptr;
  if (!state.output || mode == nullptr) {
    error = "cannot read the current mode";
    return false;
  }
  state.outputName.assign(state.output->name, static_cast<size_t>(state.output->nameLen));
  state.current = ShownMode(*mode, state.crtc->rotation, DefaultDepth(display, 0));
  return true;
}

// The output's modes as the mode search sees them, with their ids.
std::vector<DisplayMode> OutputModes(Display* display, const OutputState& state,
                                     std::vector<RRMode>& ids) {
  std::vector<DisplayMode> modes;
  for (int i = 0; i < state.output->nmode; ++i) {
    const XRRModeInfo* info = FindModeInfo(*state.resources, state.output->modes[i]);
    if (info == nullptr) continue;
    modes.push_back(ShownMode(*info, state.crtc->rotation, DefaultDepth(display, 0)));
    ids.push_back(info->id);
  }
  return modes;
}

struct ScreenSize {
  int width = 0;
  int height = 0;
  int widthMm = 0;
  int heightMm = 0;
};

// The root window's size now (Xlib's cached screen size goes stale after a change).
ScreenSize CurrentScreenSize(Display* display) {
  Window root_return = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display, DefaultRootWindow(display), &root_return, &x, &y, &width, &height, &border,
               &depth);
  ScreenSize size{static_cast<int>(width), static_cast<int>(height), DisplayWidthMM(display, 0),
                  DisplayHeightMM(display, 0)};
  return size;
}

// The smallest screen holding every active CRTC, with `crtc` given its new size; the
// physical size keeps the current dots per millimetre.
bool ScreenSizeFor(Display* display, const OutputState& state, DisplayMode shown,
                   const ScreenSize& now, ScreenSize& size, std::string& error) {
  size = {};
  for (int i = 0; i < state.resources->ncrtc; ++i) {
    RRCrtc id = state.resources->crtcs[i];
    CrtcInfo info(XRRGetCrtcInfo(display, state.resources.get(), id));
    if (!info || info->mode == None) continue;
    bool target = id == state.crtcId;
    size.width = std::max(size.width, info->x + (target ? shown.width : int(info->width)));
    size.height = std::max(size.height, info->y + (target ? shown.height : int(info->height)));
  }
  int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
  XRRGetScreenSizeRange(display, DefaultRootWindow(display), &min_w, &min_h, &max_w, &max_h);
  size.width = std::max(size.width, min_w);
  size.height = std::max(size.height, min_h);
  if (size.width > max_w || size.height > max_h) {
    error = "the screen cannot grow to " + std::to_string(size.width) + "x" +
            std::to_string(size.height);
    return false;
  }
  size.widthMm = now.width > 0 ? size.width * now.widthMm / now.width : 0;
  size.heightMm = now.height > 0 ? size.height * now.heightMm / now.height : 0;
  return true;
}

bool SetCrtc(Display* display, const OutputState& state, RRMode mode) {
  const XRRCrtcInfo& c = *state.crtc;
  Status status = XRRSetCrtcConfig(display, state.resources.get(), state.crtcId, CurrentTime, c.x,
                                   c.y, mode, c.rotation, c.outputs, c.noutput);
  return status == RRSetConfigSuccess;
}

void DisableCrtc(Display* display, const OutputState& state) {
  XRRSetCrtcConfig(display, state.resources.get(), state.crtcId, CurrentTime, state.crtc->x,
                   state.crtc->y, None, RR_Rotate_0, nullptr, 0);
}

void SetScreenSize(Display* display, const ScreenSize& size) {
  XRRSetScreenSize(display, DefaultRootWindow(display), size.width, size.height, size.widthMm,
                   size.heightMm);
}

// Switches the CRTC to `mode`, resizing the screen when needed, all under a server grab so
// no client sees the half-made change. On failure the old configuration is put back.
bool SwitchCrtcMode(Display* display, const OutputState& state, RRMode mode, DisplayMode shown,
                    std::string& error) {
  ScreenSize now = CurrentScreenSize(display);
  ScreenSize target;
  if (!ScreenSizeFor(display, state, shown, now, target, error)) return false;
  bool resize = target.width != now.width || target.height != now.height;

  XGrabServer(display);
  bool ok = false;
  {
    XErrorTrap trap(display);
    if (resize) {
      // A smaller screen must not cut through an active CRTC: switch it off first.
      DisableCrtc(display, state);
      SetScreenSize(display, target);
    }
    ok = SetCrtc(display, state, mode) && !trap.Failed();
  }
  if (!ok) {
    XErrorTrap rollback(display);
    DisableCrtc(display, state);
    if (resize) SetScreenSize(display, now);
    SetCrtc(display, state, state.crtc->mode);
    error = "the display refused the mode change";
  }
  XUngrabServer(display);
  XSync(display, False);
  return ok;
}

// Where the saved modes of this display live: the user's runtime directory, else the state
// directory. The display name is part of the file name, so two X servers keep theirs apart.
std::string SavedModesPath(Display* display) {
  std::string dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    dir = runtime;
  } else if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    dir = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::string(home) + "/.local/state";
  } else {
    dir = "/tmp";
  }
  std::string name = DisplayString(display);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return dir + "/orvan/display-modes-" + name;
}

std::vector<SavedMode>::iterator FindSaved(std::vector<SavedMode>& saved,
                                           const std::string& output) {
  return std::find_if(saved.begin(), saved.end(),
                      [&output](const SavedMode& m) { return m.output == output; });
}

// Puts the output back to its saved mode: the same mode when the server still has it,
// otherwise the mode search for the saved size with the saved refresh rate preferred.
bool ApplySavedMode(Display* display, const OutputState& state, const SavedMode& saved,
                    std::string& error) {
  std::vector<RRMode> ids;
  std::vector<DisplayMode> modes = OutputModes(display, state, ids);
  DisplayMode wanted{saved.width, saved.height, state.current.bitsPerPixel, saved.refreshHz};
  int found = -1;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == saved.modeId && modes[i].width == saved.width &&
        modes[i].height == saved.height) {
      found = static_cast<int>(i);
    }
  }
  if (found < 0) found = FindDisplayMode(modes, wanted, saved.width, saved.height);
  if (found < 0) {
    error = "the saved mode is gone";
    return false;
  }
  if (ids[static_cast<size_t>(found)] == state.crtc->mode) return true;
  return SwitchCrtcMode(display, state, ids[static_cast<size_t>(found)],
                        modes[static_cast<size_t>(found)], error);
}

}  // namespace

bool SetMonitorResolution(int32_t monitor, int32_t width, int32_t height, std::string& error) {
  XDisplay display;
  OutputState state;
  if (!display.Open(error) || !ReadOutputState(display.get(), monitor, state, error)) return false;
  if (state.current.width == width && state.current.height == height) {
    error = "the monitor already has that size";
    return false;
  }
  std::vector<RRMode> ids;
  std::vector<DisplayMode> modes = OutputModes(display.get(), state, ids);
  int found = FindDisplayMode(modes, state.current, width, height);
  if (found < 0) {
    error = "no " + std::to_string(width) + "x" + std::to_string(height) + " mode";
    return false;
  }

  // Record the mode to return to before touching the display; an output changed twice keeps
  // the mode it had before the first change.
  std::string path = SavedModesPath(display.get());
  std::vector<SavedMode> before = ReadSavedModes(path);
  std::vector<SavedMode> after = before;
  auto entry = FindSaved(after, state.outputName);
  if (entry == after.end()) {
    after.push_back({state.outputName, state.crtc->mode, state.current.width, state.current.height,
                     state.current.refreshHz, 0, 0});
    entry = after.end() - 1;
  }
  entry->changedWidth = width;
  entry->changedHeight = height;
  if (!WriteSavedModes(path, after, error)) return false;

  if (!SwitchCrtcMode(display.get(), state, ids[static_cast<size_t>(found)],
                      modes[static_cast<size_t>(found)], error)) {
    std::string ignored;
    WriteSavedModes(path, before, ignored);
    return false;
  }
  return true;
}

void RestoreMonitorResolution(int32_t monitor) {
  XDisplay display;
  OutputState state;
  std::string error;
  if (!display.Open(error) || !ReadOutputState(display.get(), monitor, state, error)) return;
  std::string path = SavedModesPath(display.get());
  std::vector<SavedMode> saved = ReadSavedModes(path);
  auto entry = FindSaved(saved, state.outputName);
  if (entry == saved.end()) return;  // never changed: it is in its saved mode
  if (!ApplySavedMode(display.get(), state, *entry, error)) return;  // kept for the next start
  saved.erase(entry);
  WriteSavedModes(path, saved, error);
}

void ResetResolutionsToRegistry() {
  XDisplay display;
  std::string error;
  if (!display.Open(error)) return;
  std::string path = SavedModesPath(display.get());
  std::vector<SavedMode> saved = ReadSavedModes(path);
  if (saved.empty()) return;
  std::vector<XMonitor> monitors = ListXMonitors(display.get());
  for (size_t index = 0; index < monitors.size(); ++index) {
    OutputState state;
    if (!ReadOutputState(display.get(), static_cast<int32_t>(index), state, error)) continue;
    auto entry = FindSaved(saved, state.outputName);
    if (entry == saved.end()) continue;
    // Undo only a change of ours that is still in place; a size someone else chose since
    // (or a new session of the display) is left alone.
    bool ours =
        state.current.width == entry->changedWidth && state.current.height == entry->changedHeight;
    bool differs = state.current.width != entry->width || state.current.height != entry->height;
    if (ours && differs) ApplySavedMode(display.get(), state, *entry, error);
    saved.erase(entry);
  }
  WriteSavedModes(path, {}, error);
}

}  // namespace orvan
