/*
 * Captures one monitor's rectangle of the X root window over xcb into a MIT-SHM segment, draws the
 * pointer into those BGRX pixels, and converts them band by band into fixed-size NV12 buffers
 * through Nv12Converter. Init connects, attaches the segment and reads the refresh rate. Start
 * then runs CaptureLoop on its own thread, which wakes once per tick, drains X events and reads
 * the pointer. It captures only when DAMAGE or a configure event marked the screen dirty, or when
 * the pointer changed. Each picture comes from a pool of up to four shared buffers, is published
 * as latest_ and is passed to the callback.
 */
#include "x11_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "cursor_overlay.h"
#include "monotonic_clock.h"
#include "x_display.h"
#include "x_monitors.h"

namespace orvan {
namespace {

constexpr size_t kMaxBuffers = 4;
// Upper bound on the number of bands one screen read is split into.
constexpr int32_t kBands = 8;

// xcb replies are malloc'd, so Reply frees them with std::free.
template <typename T>
struct FreeReply {
  void operator()(T* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// The refresh rate of the CRTC that shows the monitor, or 0 when it cannot be read.
double MonitorRefreshHz(MonitorHandle handle) {
  // Uses its own display connection, separate from the xcb one.
  XDisplay display;
  std::string error;
  if (!display.Open(error)) return 0;
  for (const XMonitor& monitor : ListXMonitors(display.get())) {
    if (monitor.entry.handle != handle || monitor.crtc == None) continue;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display.get(), display.root());
    XRRCrtcInfo* crtc =
        resources ? XRRGetCrtcInfo(display.get(), resources, monitor.crtc) : nullptr;
    double hz = 0;
    for (int i = 0; crtc && resources && i < resources->nmode; ++i) {
      const XRRModeInfo& mode = resources->modes[i];
      if (mode.id == crtc->mode && mode.hTotal > 0 && mode.vTotal > 0) {
        // Rate = dot clock / (hTotal × vTotal), e.g. 148500000 / (2200 × 1125) = 60 Hz. Modes with
        // zero totals are skipped, so there is no division by zero.
        hz = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
      }
    }
    if (crtc) XRRFreeCrtcInfo(crtc);
    if (resources) XRRFreeScreenResources(resources);
    return hz;
  }
  return 0;
}

// Open-ended overlap test: rectangles that only touch at an edge do not intersect.
bool Intersects(int32_t x, int32_t y, int32_t w, int32_t h, const MonitorEntry& m) {
  return x < m.left + m.width && m.left < x + w && y < m.top + m.height && m.top < y + h;
}

}  // namespace

std::unique_ptr<ScreenCapture> CreateScreenCapture() {
  return std::make_unique<X11Capture>();
}

X11Capture::~X11Capture() {
  // The capture thread is joined before the segment is detached and the connection closed, since
  // the thread uses both.
  Stop();
  ReleaseSharedMemory();
  if (connection_) xcb_disconnect(connection_);
}

bool X11Capture::Init(const MonitorEntry& monitor, int32_t outWidth, int32_t outHeight,
                      std::string& error) {
  monitor_ = monitor;
  outWidth_ = outWidth;
  outHeight_ = outHeight;
  // monitor_ and the output size are stored even when this check fails.
  if (outWidth <= 0 || outHeight <= 0 || monitor.width <= 0 || monitor.height <= 0) {
    error = "monitor has no display mode";
    return false;
  }
  if (!Connect(error)) return false;
  // The segment holds the whole monitor at 4 bytes per pixel.
  if (!AttachSharedMemory(static_cast<size_t>(monitor.width) * monitor.height * 4, error)) {
    return false;
  }
  const double hz = MonitorRefreshHz(monitor.handle);
  // Rates under 1 Hz, including the 0 returned for an unreadable rate, fall back to 60.
  refreshHz_ = hz >= 1.0 ? hz : 60.0;
  return true;
}

bool X11Capture::Connect(std::string& error) {
  int screenNumber = 0;
  connection_ = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    error = "cannot open X display";
    return false;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Steps the screen iterator forward to the screen that the display name chose.
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  xcb_screen_t* screen = screens.data;
  root_ = screen->root;
  // Only depths 24 and 32 pass.
  if (screen->root_depth != 24 && screen->root_depth != 32) {
    error = "X screen depth " + std::to_string(screen->root_depth) + " is not supported";
    return false;
  }
  // MIT-SHM is required; DAMAGE and XFIXES are optional.
  Reply<xcb_shm_query_version_reply_t> shm(
      xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
  if (!shm) {
    error = "X display has no MIT-SHM";
    return false;
  }
  Reply<xcb_damage_query_version_reply_t> damage(xcb_damage_query_version_reply(
      connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
  Reply<xcb_xfixes_query_version_reply_t> xfixes(xcb_xfixes_query_version_reply(
      connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
  hasXfixes_ = xfixes != nullptr;
  const xcb_query_extension_reply_t* damageInfo =
      xcb_get_extension_data(connection_, &xcb_damage_id);
  // Damage tracking is set up only when DAMAGE, XFIXES and DAMAGE's extension data all answer. A
  // bounding box per report is enough, since only its overlap with the monitor is tested.
  if (damage && xfixes && damageInfo && damageInfo->present) {
    damageEvent_ = damageInfo->first_event;
    damage_ = xcb_generate_id(connection_);
    xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
  }
  // Root size changes (mode switches) arrive as ConfigureNotify on the root window.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection_);
  return true;
}

bool X11Capture::AttachSharedMemory(size_t bytes, std::string& error) {
  ReleaseSharedMemory();
  // A private segment that only this user can read and write.
  shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmId_ < 0) {
    error = "shared memory for the screen image could not be made";
    return false;
  }
  void* address = shmat(shmId_, nullptr, 0);
  // shmat signals failure with (void*)-1, not null; the unused segment is removed at once.
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(shmId_, IPC_RMID, nullptr);
    shmId_ = -1;
    error = "shared memory for the screen image could not be mapped";
    return false;
  }
  shmAddress_ = static_cast<uint8_t*>(address);
  shmBytes_ = bytes;
  segment_ = xcb_generate_id(connection_);
  xcb_generic_error_t* attachError = xcb_request_check(
      connection_, xcb_shm_attach_checked(connection_, segment_, static_cast<uint32_t>(shmId_), 0));
  // Marked for removal now: it disappears when both sides have detached.
  shmctl(shmId_, IPC_RMID, nullptr);
  if (attachError) {
    std::free(attachError);
    // segment_ is cleared first, so ReleaseSharedMemory sends no detach for a segment the server
    // never attached.
    segment_ = 0;
    ReleaseSharedMemory();
    error = "X server cannot attach the shared memory (remote display?)";
    return false;
  }
  return true;
}

void X11Capture::ReleaseSharedMemory() {
  // Can be called repeatedly; every field ends in its empty state.
  if (segment_ != 0 && connection_) xcb_shm_detach(connection_, segment_);
  segment_ = 0;
  if (shmAddress_) shmdt(shmAddress_);
  shmAddress_ = nullptr;
  shmBytes_ = 0;
  shmId_ = -1;
}

bool X11Capture::Start(FrameCallback callback, std::string& error) {
  // Init must have succeeded before Start.
  if (!connection_ || !shmAddress_) {
    error = "capture is not initialised";
    return false;
  }
  {
    std::lock_guard guard(lock_);
    callback_ = std::move(callback);
  }
  {
    std::lock_guard guard(wakeLock_);
    // stopping_ is cleared before the thread starts, so an earlier Stop does not end the new loop
    // at once.
    stopping_ = false;
  }
  thread_ = std::thread(&X11Capture::CaptureLoop, this);
  return true;
}

void X11Capture::Stop() {
  {
    // The flag is set under wakeLock_ and then notified, so the loop's wait_until wakes at once
    // instead of sleeping out the tick.
    std::lock_guard guard(wakeLock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard guard(lock_);
  // Cleared under lock_ after the join, so no callback runs once Stop returns.
  callback_ = nullptr;
}

std::shared_ptr<const Nv12Frame> X11Capture::LatestFrame() {
  std::lock_guard guard(latestLock_);
  // The returned pointer keeps its pool buffer in use, so FreeBuffer does not hand that buffer out
  // while it is held.
  return latest_;
}

int64_t X11Capture::TickNs() const {
  double hz = refreshHz_;
  // For example, a 144 Hz monitor with a limit of 60 ticks every 16666666 ns. A limit of 0 or less
  // sets no cap.
  const int32_t limit = fpsLimit_;
  if (limit > 0) hz = std::min(hz, static_cast<double>(limit));
  return static_cast<int64_t>(1e9 / hz);
}

void X11Capture::CaptureLoop() {
  auto next = std::chrono::steady_clock::now();
  // wakeLock_ is held only for the stop test and the wait. The work runs unlocked, so Stop can set
  // the flag in the meantime.
  std::unique_lock wait(wakeLock_);
  while (!stopping_) {
    wait.unlock();
    HandleEvents();
    const bool pointerMoved = ReadPointer();
    if (dirty_ || pointerMoved) CaptureFrame();
    wait.lock();
    // Deadlines advance from the previous deadline rather than from now, so time spent working
    // does not stretch the period.
    next += std::chrono::nanoseconds(TickNs());
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // fell behind: do not try to catch up with a burst
    wake_.wait_until(wait, next, [this] { return stopping_; });
  }
}

void X11Capture::HandleEvents() {
  // Drains every queued event without blocking. Masking with 0x7F removes the bit that marks
  // events sent by clients.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    const uint8_t type = event->response_type & 0x7F;
    if (damageEvent_ != 0 && type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
      if (Intersects(notify->area.x, notify->area.y, notify->area.width, notify->area.height,
                     monitor_)) {
        dirty_ = true;
      }
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      geometryChanged_ = true;
      dirty_ = true;
    }
    std::free(event);
  }
  if (damageEvent_ == 0) dirty_ = true;  // without DAMAGE every tick reads the screen
}

// Costs one round trip per tick. A change of position or shape serial counts only while the
// pointer is, or just was, on the monitor, and its rectangle starts at the hotspot offset.
bool X11Capture::ReadPointer() {
  if (!hasXfixes_) return false;
  cursor_.reset(xcb_xfixes_get_cursor_image_reply(
      connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
  if (!cursor_) return false;
  const auto* cursor = cursor_.get();
  const bool changed =
      cursor->x != cursorX_ || cursor->y != cursorY_ || cursor->cursor_serial != cursorSerial_;
  // A pointer that leaves the monitor changes the picture too (it must disappear).
  const bool wasOnMonitor = cursorOnMonitor_;
  cursorOnMonitor_ = Intersects(cursor->x - cursor->xhot, cursor->y - cursor->yhot, cursor->width,
                                cursor->height, monitor_);
  cursorX_ = cursor->x;
  cursorY_ = cursor->y;
  cursorSerial_ = cursor->cursor_serial;
  return changed && (cursorOnMonitor_ || wasOnMonitor);
}

void X11Capture::CaptureFrame() {
  if (geometryChanged_) {
    RefreshGeometry();
    return;  // the first frame after a change is dropped, as the size may still settle
  }
  const int64_t readAt = MonotonicNs();
  // Damage that arrives from here on belongs to the next frame.
  if (damage_ != 0) xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
  dirty_ = false;
  std::lock_guard guard(lock_);
  // lock_ stays held through the read and conversion, so pool_ and callback_ cannot change
  // underneath, e.g. through Stop on another thread.
  std::shared_ptr<Nv12Buffer> buffer = FreeBuffer();
  if (!buffer) {
    dirty_ = true;  // every picture is still in use: try again at the next tick
    return;
  }
  if (!ReadAndConvert(*buffer)) {
    // The monitor no longer fits the screen as we know it.
    geometryChanged_ = true;
    dirty_ = true;
    return;
  }
  buffer->frame.captureNs = readAt;
  buffer->frame.convertedNs = MonotonicNs();
  {
    std::lock_guard latest(latestLock_);
    // An aliasing shared_ptr: it points at the frame but shares ownership of the whole buffer,
    // raising the buffer's use count while the frame is held.
    latest_ = std::shared_ptr<const Nv12Frame>(buffer, &buffer->frame);
  }
  // The callback runs with lock_ still held.
  if (callback_) callback_(buffer->frame);
}

// The screen is read in bands: all requests go out at once, and each band is converted while
// the X server copies the next ones, so reading and converting overlap.
bool X11Capture::ReadAndConvert(Nv12Buffer& buffer) {
  const int32_t width = monitor_.width;
  const int32_t height = monitor_.height;
  // The band height is rounded up to even. For example, 1080 rows give (135 + 1) & ~1 = 136-row
  // bands: seven full bands and a last one of 128 rows.
  const int32_t bandRows = ((height + kBands - 1) / kBands + 1) & ~1;
  std::vector<xcb_shm_get_image_cookie_t> cookies;
  for (int32_t top = 0; top < height; top += bandRows) {
    const int32_t rows = std::min(bandRows, height - top);
    // Each band lands in the segment at its own row offset, so the segment holds the whole monitor
    // with a stride of width × 4; ~0u asks for all planes.
    cookies.push_back(
        xcb_shm_get_image(connection_, root_, static_cast<int16_t>(monitor_.left),
                          static_cast<int16_t>(monitor_.top + top), static_cast<uint16_t>(width),
                          static_cast<uint16_t>(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
                          static_cast<uint32_t>(top) * static_cast<uint32_t>(width) * 4));
  }
  // Begin runs while the server is still copying, so buffers and scaler are ready by the time the
  // first reply arrives.
  bool ok = converter_.Begin(width, height, buffer);
  for (size_t i = 0; i < cookies.size(); ++i) {
    // Every reply is collected, even after a failure, so that none is left behind.
    Reply<xcb_shm_get_image_reply_t> image(
        xcb_shm_get_image_reply(connection_, cookies[i], nullptr));
    const int32_t top = static_cast<int32_t>(i) * bandRows;
    const int32_t rows = std::min(bandRows, height - top);
    ok = ok && image != nullptr;
    if (!ok) continue;
    // The pointer is drawn into each band's pixels once that band has arrived, just before the
    // band is converted.
    DrawPointer(top, rows);
    // Band is given the segment's start, since it indexes rows from the image's first row.
    ok = converter_.Band(shmAddress_, width * 4, top, top + rows);
  }
  return ok && converter_.Finish();
}

void X11Capture::DrawPointer(int32_t firstRow, int32_t rows) {
  if (!cursor_ || !cursorOnMonitor_) return;
  CursorImage image;
  image.x = cursor_->x - cursor_->xhot;
  image.y = cursor_->y - cursor_->yhot;
  image.width = cursor_->width;
  image.height = cursor_->height;
  image.argb = xcb_xfixes_get_cursor_image_cursor_image(cursor_.get());
  BlendCursor(image, shmAddress_ + static_cast<size_t>(firstRow) * monitor_.width * 4,
              monitor_.left, monitor_.top + firstRow, monitor_.width, rows, monitor_.width * 4);
}

void X11Capture::RefreshGeometry() {
  // The monitor is looked up again by handle. When it is gone or has no size, the old geometry
  // stays.
  geometryChanged_ = false;
  dirty_ = true;
  for (const MonitorEntry& entry : EnumerateMonitors()) {
    if (entry.handle != monitor_.handle) continue;
    if (entry.width <= 0 || entry.height <= 0) return;
    const size_t bytes = static_cast<size_t>(entry.width) * entry.height * 4;
    std::string error;
    // The segment only ever grows, never shrinks.
    if (bytes > shmBytes_ && !AttachSharedMemory(bytes, error)) return;
    if (entry.width != monitor_.width || entry.height != monitor_.height) {
      // New letterbox bars: buffers painted for the old size are not reused.
      std::lock_guard guard(lock_);
      pool_.clear();
    }
    monitor_ = entry;
    return;
  }
}

std::shared_ptr<Nv12Buffer> X11Capture::FreeBuffer() {
  // A buffer only the pool refers to is neither the latest picture nor being encoded.
  for (const auto& buffer : pool_) {
    if (buffer.use_count() == 1) return buffer;
  }
  // When all four buffers are held elsewhere, no new one is made.
  if (pool_.size() >= kMaxBuffers) return nullptr;
  // A new buffer is built at the output size, and its constructor paints it black.
  pool_.push_back(std::make_shared<Nv12Buffer>(outWidth_, outHeight_));
  return pool_.back();
}

}  // namespace orvan
