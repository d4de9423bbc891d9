#include "xtest_backend.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "input_registration.h"
#include "xkb_key_names.h"

namespace orvan {
namespace {

// X protocol errors on our connection (a window that vanished between two requests) are
// expected and harmless; Xlib's default handler would end the process. Errors on other
// connections of the process keep the handler that was installed before ours.
std::mutex error_mutex;
std::set<Display*> quiet_displays;  // guarded by error_mutex
XErrorHandler previous_error_handler = nullptr;

int OnXError(Display* display, XErrorEvent* event) {
  XErrorHandler previous;
  {
    std::lock_guard lock(error_mutex);
    if (quiet_displays.count(display) != 0) return 0;
    previous = previous_error_handler;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void WatchErrorsOf(Display* display) {
  static std::once_flag once;
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(OnXError);
    std::lock_guard lock(error_mutex);
    previous_error_handler = previous;
  });
  std::lock_guard lock(error_mutex);
  quiet_displays.insert(display);
}

void ForgetErrorsOf(Display* display) {
  std::lock_guard lock(error_mutex);
  quiet_displays.erase(display);
}

void Log(const char* text) {
  std::fprintf(stderr, "[orvan-input] %s\n", text);
}

// The record's buttons 0..4 (left, right, middle, back, forward) as X buttons.
constexpr unsigned kXButtons[kButtonCount] = {1, 3, 2, 8, 9};
constexpr int32_t kWheelUnitsPerClick = 120;

int64_t Area(const InputRect& a, const InputRect& b) {
  int64_t w = int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  int64_t h = int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

}  // namespace

std::unique_ptr<InputBackend> CreatePlatformInputBackend() {
  return std::make_unique<XTestBackend>();
}

XTestBackend::~XTestBackend() {
  if (display_ == nullptr) return;
  DestroyBarriers();
  XCloseDisplay(display_);
  ForgetErrorsOf(display_);
}

// Connects on first use, so that registering the channel never waits for the X server.
bool XTestBackend::Connect() {
  if (display_ != nullptr) return true;
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    if (!connect_failure_logged_) {
      const char* name = std::getenv("DISPLAY");
      std::fprintf(stderr, "[orvan-input] cannot open X display %s\n",
                   name != nullptr ? name : "(DISPLAY unset)");
      connect_failure_logged_ = true;
    }
    return false;
  }
  WatchErrorsOf(display_);
  root_ = DefaultRootWindow(display_);
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
    Log("the X server has no XTest extension: input cannot be injected");
  }
  if (XFixesQueryExtension(display_, &event_base, &error_base)) {
    major = 5;
    minor = 0;
    XFixesQueryVersion(display_, &major, &minor);
    has_barriers_ = major >= 5;
  }
  if (XRRQueryExtension(display_, &event_base, &error_base) &&
      XRRQueryVersion(display_, &major, &minor)) {
    has_monitors_ = major > 1 || (major == 1 && minor >= 5);
  }
  return true;
}

uint32_t XTestBackend::TickCount() {
  auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_boot).count());
}

// --- keys ---------------------------------------------------------------------------------

void XTestBackend::LoadKeycodes() {
  keycodes_.emplace();
  keycodes_->fill(0);
  XkbDescPtr xkb = XkbGetMap(display_, 0, XkbUseCoreKbd);
  if (xkb == nullptr) return;
  if (XkbGetNames(display_, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) != Success ||
      xkb->names == nullptr) {
    XkbFreeKeyboard(xkb, 0, True);
    return;
  }
  auto same = [](const char* a, const char* b) {
    return std::strncmp(a, b, XkbKeyNameLength) == 0;
  };
  auto find = [&](const char* name) -> KeyCode {
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (same(xkb->names->keys[code].name, name)) return static_cast<KeyCode>(code);
    }
    return 0;
  };
  for (int extended = 0; extended < 2; ++extended) {
    for (int scan = 0; scan < 256; ++scan) {
      const char* name = XkbKeyNameForScanCode(static_cast<uint8_t>(scan), extended != 0);
      if (name == nullptr) continue;
      KeyCode code = find(name);
      for (int i = 0; code == 0 && i < xkb->names->num_key_aliases; ++i) {
        if (same(xkb->names->key_aliases[i].alias, name))
          code = find(xkb->names->key_aliases[i].real);
      }
      (*keycodes_)[extended * 256 + scan] = code;
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
}

KeyCode XTestBackend::KeycodeFor(uint8_t scan_code, bool extended) {
  if (!Connect()) return 0;
  if (!keycodes_) LoadKeycodes();
  return (*keycodes_)[(extended ? 256 : 0) + scan_code];
}

void XTestBackend::SendKey(uint8_t scan_code, bool extended, bool key_up) {
  KeyCode code = KeycodeFor(scan_code, extended);
  if (code == 0) return;
  XTestFakeKeyEvent(display_, code, key_up ? False : True, CurrentTime);
  XFlush(display_);
}

// --- mouse --------------------------------------------------------------------------------

void XTestBackend::SendMouseMove(int32_t dx, int32_t dy) {
  if (!Connect()) return;
  // The server's barriers let a long diagonal move that first slides along one edge pass
  // through the next; our own moves are therefore clamped here, exactly as confinement does.
  InputPoint at;
  if (!barriers_.empty() && CursorPosition(at)) {
    int64_t x = std::clamp<int64_t>(int64_t{at.x} + dx, clip_.left, clip_.right - 1);
    int64_t y = std::clamp<int64_t>(int64_t{at.y} + dy, clip_.top, clip_.bottom - 1);
    dx = static_cast<int32_t>(x - at.x);
    dy = static_cast<int32_t>(y - at.y);
  }
  XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
  XFlush(display_);
}

void XTestBackend::SendMouseButton(int button, bool pressed) {
  if (button < 0 || button >= kButtonCount || !Connect()) return;
  XTestFakeButtonEvent(display_, kXButtons[button], pressed ? True : False, CurrentTime);
  XFlush(display_);
}

// X wheels are buttons (4/5 vertical, 6/7 horizontal), one click per notch; fine-grained
// deltas add up until they are worth a click.
void XTestBackend::SendWheel(int32_t delta, bool horizontal) {
  if (!Connect()) return;
  if (horizontal) {
    ClickWheel(horizontal_wheel_rest_, delta, 7, 6);
  } else {
    ClickWheel(vertical_wheel_rest_, delta, 4, 5);
  }
  XFlush(display_);
}

void XTestBackend::ClickWheel(int32_t& rest, int32_t delta, unsigned positive_button,
                              unsigned negative_button) {
  rest += delta;
  int32_t clicks = rest / kWheelUnitsPerClick;
  rest -= clicks * kWheelUnitsPerClick;
  unsigned button = clicks > 0 ? positive_button : negative_button;
  for (int32_t i = 0; i < std::abs(clicks); ++i) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
  }
}

// --- monitors and cursor --------------------------------------------------------------------

InputRect XTestBackend::ScreenRect() {
  Screen* screen = DefaultScreenOfDisplay(display_);
  return {0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
}

std::vector<MonitorDesc> XTestBackend::Monitors() {
  std::vector<MonitorDesc> monitors;
  if (!Connect()) return monitors;
  int count = 0;
  XRRMonitorInfo* info = has_monitors_ ? XRRGetMonitors(display_, root_, True, &count) : nullptr;
  for (int i = 0; i < count; ++i) {
    monitors.push_back(
        {static_cast<MonitorRef>(info[i].name),
         {info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height},
         info[i].primary != 0});
  }
  if (info != nullptr) XRRFreeMonitors(info);
  if (monitors.empty()) monitors.push_back({static_cast<MonitorRef>(root_), ScreenRect(), true});
  return monitors;
}

bool XTestBackend::CursorPosition(InputPoint& point) {
  if (!Connect()) return false;
  Window root, child;
  int root_x, root_y, x, y;
  unsigned mask;
  if (!XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &x, &y, &mask)) {
    return false;
  }
  point = {root_x, root_y};
  return true;
}

void XTestBackend::MoveCursorTo(InputPoint point) {
  if (!Connect()) return;
  XWarpPointer(display_, None, root_, 0, 0, 0, 0, point.x, point.y);
  XFlush(display_);
}

bool XTestBackend::CurrentClip(InputRect& rect) {
  if (!Connect()) return false;
  rect = barriers_.empty() ? ScreenRect() : clip_;
  return true;
}

// Four pointer barriers along the rectangle's edges keep the pointer inside without taking
// pointer events away from the applications (a pointer grab would).
void XTestBackend::Confine(const InputRect* rect) {
  if (!Connect()) return;
  DestroyBarriers();
  if (rect == nullptr) {
    XFlush(display_);
    return;
  }
  if (!has_barriers_) {
    if (!barrier_failure_logged_)
      Log("the X server has no pointer barriers: the pointer is not confined");
    barrier_failure_logged_ = true;
    return;
  }
  // Barriers only stop crossings: bring the pointer inside first, as confining does.
  InputPoint at;
  if (CursorPosition(at) && !rect->Contains(at.x, at.y)) {
    MoveCursorTo({std::clamp(at.x, rect->left, rect->right - 1),
                  std::clamp(at.y, rect->top, rect->bottom - 1)});
  }
  const int l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
  const int lines[4][4] = {{l, t, l, b}, {r, t, r, b}, {l, t, r, t}, {l, b, r, b}};
  for (const auto& line : lines) {
    barriers_.push_back(XFixesCreatePointerBarrier(display_, root_, line[0], line[1], line[2],
                                                   line[3], 0, 0, nullptr));
  }
  clip_ = *rect;
  XFlush(display_);
}

void XTestBackend::DestroyBarriers() {
  for (unsigned long barrier : barriers_) XFixesDestroyPointerBarrier(display_, barrier);
  barriers_.clear();
}

// --- windows and focus ----------------------------------------------------------------------

bool XTestBackend::WindowRect(Window window, InputRect& rect) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return false;
  int x, y;
  Window child;
  if (!XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child)) return false;
  rect = {x, y, x + attributes.width, y + attributes.height};
  return true;
}

// The ancestor of `window` that is a child of the root: the top-level window, or the window
// manager's frame around it.
Window XTestBackend::ChildOfRoot(Window window) {
  for (int depth = 0; depth < 64 && window != 0 && window != root_; ++depth) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root_) return window;
    window = parent;
  }
  return 0;
}

bool XTestBackend::HasProperty(Window window, Atom property) {
  Atom type = None;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) != Success) {
    return false;
  }
  if (data != nullptr) XFree(data);
  return type != None;
}

// Under a window manager the application's window sits inside a frame; the application's own
// window is the one that carries WM_STATE.
Window XTestBackend::ClientWindowOf(Window top_level) {
  Atom wm_state = XInternAtom(display_, "WM_STATE", False);
  std::deque<std::pair<Window, int>> queue{{top_level, 0}};
  while (!queue.empty()) {
    auto [window, depth] = queue.front();
    queue.pop_front();
    if (HasProperty(window, wm_state)) return window;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (depth >= 4 || !XQueryTree(display_, window, &root, &parent, &children, &count)) continue;
    for (unsigned i = 0; i < count; ++i) queue.push_back({children[i], depth + 1});
    if (children != nullptr) XFree(children);
  }
  return top_level;
}

bool XTestBackend::WindowManagerSupports(Atom atom) {
  Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(display_, "_NET_SUPPORTED", False);
  if (!HasProperty(root_, check)) return false;
  Atom type;
  int format;
  unsigned long items = 0, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, root_, supported, 0, 4096, False, XA_ATOM, &type, &format,
                         &items, &after, &data) != Success ||
      data == nullptr) {
    return false;
  }
  const Atom* atoms = reinterpret_cast<const Atom*>(data);
  bool found = format == 32 && std::find(atoms, atoms + items, atom) != atoms + items;
  XFree(data);
  return found;
}

WindowRef XTestBackend::ForegroundWindow() {
  if (!Connect()) return 0;
  Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  if (WindowManagerSupports(active)) {
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    Window window = 0;
    if (XGetWindowProperty(display_, root_, active, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      if (items == 1 && format == 32) window = *reinterpret_cast<const Window*>(data);
      XFree(data);
    }
    return window;
  }
  Window focus = 0;
  int revert;
  XGetInputFocus(display_, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root_) return 0;
  return ChildOfRoot(focus);
}

MonitorRef XTestBackend::MonitorOfWindow(WindowRef window) {
  if (!Connect()) return 0;
  InputRect rect;
  if (!WindowRect(static_cast<Window>(window), rect)) return 0;
  MonitorRef best = 0;
  int64_t best_area = 0;
  for (const MonitorDesc& monitor : Monitors()) {
    int64_t area = Area(rect, monitor.rect);
    if (area > best_area) {
      best = monitor.handle;
      best_area = area;
    }
  }
  return best;
}

WindowRef XTestBackend::TopLevelWindowAt(InputPoint point) {
  if (!Connect()) return 0;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, root_, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = count; i-- > 0 && found == 0;) {  // topmost first
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, children[i], &a)) continue;
    if (a.map_state != IsViewable || a.c_class == InputOnly || a.override_redirect) continue;
    InputRect rect{a.x, a.y, a.x + a.width + 2 * a.border_width,
                   a.y + a.height + 2 * a.border_width};
    if (rect.Contains(point.x, point.y)) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found != 0 ? ClientWindowOf(found) : 0;
}

// X has no per-thread input state: focus changes need no attaching.
ThreadRef XTestBackend::ThreadOfWindow(WindowRef) {
  return 0;
}
ThreadRef XTestBackend::CallingThread() {
  return 0;
}
bool XTestBackend::AttachInput(ThreadRef, ThreadRef, bool) {
  return false;
}

// With a window manager, focus is asked for (it decides and raises); without one, set here.
void XTestBackend::SetForeground(WindowRef window) {
  if (!Connect()) return;
  Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  if (WindowManagerSupports(active)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = active;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // request from a pager-like tool: honoured as the user's
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XSetInputFocus(display_, static_cast<Window>(window), RevertToParent, CurrentTime);
  }
  XFlush(display_);
}

void XTestBackend::BringToTop(WindowRef window) {
  if (!Connect()) return;
  Window top = ChildOfRoot(static_cast<Window>(window));
  if (top != 0) XRaiseWindow(display_, top);
  XFlush(display_);
}

}  // namespace orvan
