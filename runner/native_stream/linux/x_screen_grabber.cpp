/*
 * Grabs a rectangle of the X root window as 32-bit BGRX pixels and lends them to a callback.
 * GrabScreenArea checks the size and passes the request to one process-wide ScreenGrabber, whose
 * mutex lets one grab run at a time. The grabber keeps its xcb connection between calls. It
 * reconnects when DISPLAY names another server or the connection has failed, and it refuses
 * screens whose pixels are not BGRX. With MIT-SHM the server writes into a shared segment that is
 * reused while it is large enough; without it the pixels arrive in a GetImage reply, and in both
 * cases they are valid only inside the callback.
 */
#include "x_screen_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace orvan {
namespace {

// xcb replies and errors are malloc'd, so they are released with std::free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> MakeReply(T* reply) {
  return Reply<T>(reply, &std::free);
}

class ScreenGrabber {
 public:
  bool Grab(int32_t x, int32_t y, int32_t width, int32_t height,
            const std::function<void(const GrabbedArea&)>& use, std::string& error) {
    std::lock_guard lock(mutex_);
    // A kept connection may have lost its server since the last call (a new server can even
    // have the same display name); that shows only when it is used, so try once more then.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!Connect(error)) return false;
      bool ok = has_shm_ ? GrabShared(x, y, width, height, use, error)
                         : GrabCopied(x, y, width, height, use, error);
      // A healthy connection ends the attempts with the grab's own result; a broken one is dropped
      // and the grab is tried once more on a new connection, and a second broken connection gives
      // false.
      if (!xcb_connection_has_error(connection_)) return ok;
      Disconnect();
    }
    return false;
  }

 private:
  bool Connect(std::string& error) {
    const char* env = std::getenv("DISPLAY");
    std::string name = env != nullptr ? env : "";
    // Reconnects when DISPLAY has changed since the connection was made; an unset DISPLAY counts
    // as the empty name.
    if (connection_ != nullptr &&
        (name != display_name_ || xcb_connection_has_error(connection_))) {
      Disconnect();
    }
    if (connection_ != nullptr) return true;
    int screen_number = 0;
    // xcb_connect returns a connection object even when it fails, so the error check and
    // Disconnect cover both outcomes.
    connection_ = xcb_connect(env, &screen_number);
    if (xcb_connection_has_error(connection_)) {
      Disconnect();
      error = "cannot open X display " + name;
      return false;
    }
    display_name_ = name;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
    has_shm_ = shm != nullptr && shm->present;
    if (!ScreenIsBgrx()) {
      Disconnect();
      error = "unsupported screen pixel format";
      return false;
    }
    return true;
  }

  // 24-bit true colour, red in bits 16-23, stored in 32-bit little-endian pixels: BGRA bytes.
  bool ScreenIsBgrx() const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (screen_ == nullptr || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool bits_ok = false;
    // The last pixmap format listed for the root depth decides, and it must store 32 bits per
    // pixel; for example, depth 24 at 32 bits per pixel passes.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
      if (f.data->depth == screen_->root_depth) bits_ok = f.data->bits_per_pixel == 32;
    }
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem > 0; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
        // Only the root visual counts: with these masks and LSB-first byte order, the pixel
        // 0x00RRGGBB lies in memory as B, G, R, X.
        if (v.data->visual_id != screen_->root_visual) continue;
        return bits_ok && v.data->red_mask == 0xFF0000 && v.data->green_mask == 0x00FF00 &&
               v.data->blue_mask == 0x0000FF;
      }
    }
    return false;
  }

  void Disconnect() {
    DropSegment();
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
    screen_ = nullptr;
  }

  bool EnsureSegment(size_t bytes, std::string& error) {
    // A segment at least as large is reused, so after a 1920x1080 grab (8294400 bytes) a 640x480
    // grab keeps it; a larger request replaces it.
    if (memory_ != nullptr && size_ >= bytes) return true;
    DropSegment();
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
      error = "cannot create a shared memory segment";
      return false;
    }
    void* memory = shmat(id, nullptr, 0);
    segment_ = xcb_generate_id(connection_);
    // The attach is requested only when shmat succeeded; the checked request waits for the
    // server's answer, so a refused attach shows up here.
    Reply<xcb_generic_error_t> failed = MakeReply(
        memory == reinterpret_cast<void*>(-1)
            ? nullptr
            : xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_,
                                                                    static_cast<uint32_t>(id), 0)));
    // Marked for removal at once: it goes when both sides let go, even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1) || failed || xcb_connection_has_error(connection_)) {
      if (memory != reinterpret_cast<void*>(-1)) shmdt(memory);
      error = "cannot attach shared memory";
      return false;
    }
    memory_ = static_cast<uint8_t*>(memory);
    size_ = bytes;
    return true;
  }

  void DropSegment() {
    if (memory_ == nullptr) return;
    // The server is told to detach only over a live connection; the local mapping is dropped
    // either way.
    if (!xcb_connection_has_error(connection_)) {
      xcb_request_check(connection_, xcb_shm_detach_checked(connection_, segment_));
    }
    shmdt(memory_);
    memory_ = nullptr;
    size_ = 0;
  }

  bool GrabShared(int32_t x, int32_t y, int32_t width, int32_t height,
                  const std::function<void(const GrabbedArea&)>& use, std::string& error) {
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (!EnsureSegment(bytes, error)) return false;
    xcb_generic_error_t* failure = nullptr;
    // The server writes the rectangle into the segment at offset 0 with all planes (~0u); the
    // callback reads rows of width * 4 bytes, valid until the next grab.
    auto reply = MakeReply(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, screen_->root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
                          0),
        &failure));
    auto failed = MakeReply(failure);
    if (!reply || failed) {
      error = "the screen grab failed";
      return false;
    }
    use({memory_, width, height, width * 4});
    return true;
  }

  bool GrabCopied(int32_t x, int32_t y, int32_t width, int32_t height,
                  const std::function<void(const GrabbedArea&)>& use, std::string& error) {
    xcb_generic_error_t* failure = nullptr;
    auto reply = MakeReply(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root,
                      static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        &failure));
    auto failed = MakeReply(failure);
    // The reply must hold at least width * height * 4 bytes; its data is freed when this function
    // returns, right after the callback.
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (!reply || failed || static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
      error = "the screen grab failed";
      return false;
    }
    use({xcb_get_image_data(reply.get()), width, height, width * 4});
    return true;
  }

  std::mutex mutex_;  // guards every member below; one grab at a time
  std::string display_name_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  bool has_shm_ = false;
  xcb_shm_seg_t segment_ = 0;
  uint8_t* memory_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

bool GrabScreenArea(int32_t x, int32_t y, int32_t width, int32_t height,
                    const std::function<void(const GrabbedArea&)>& use, std::string& error) {
  // Sizes are limited to 1..32767 because they, like the origin, are cast to the 16-bit fields of
  // the X requests.
  if (width < 1 || height < 1 || width > 32767 || height > 32767) {
    error = "the area has no size";
    return false;
  }
  // A function-local static built on the first call; every later grab reuses its connection and
  // segment.
  static ScreenGrabber grabber;  // lives for the process: it holds the connection
  return grabber.Grab(x, y, width, height, use, error);
}

}  // namespace orvan
