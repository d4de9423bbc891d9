// Thumbnails on X: one MIT-SHM grab of the monitor's rectangle of the root window (XGetImage
// when the server has no shared memory), an area-averaging downscale, TurboJPEG.
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "thumbnails.h"
#include "x_display.h"
#include "x_monitors.h"

namespace orvan {
namespace {

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageDeleter>;

// A shared-memory image attached to the server for the life of the object.
class SharedImage {
 public:
  ~SharedImage() {
    if (attached_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
    }
    if (info_.shmaddr != nullptr && info_.shmaddr != reinterpret_cast<char*>(-1)) {
      shmdt(info_.shmaddr);
    }
    if (image_ != nullptr) {
      image_->data = nullptr;  // the segment is not XDestroyImage's to free
      XDestroyImage(image_);
    }
  }

  bool Grab(Display* display, int x, int y, int width, int height, std::string& error) {
    display_ = display;
    int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                             ZPixmap, nullptr, &info_, width, height);
    if (image_ == nullptr) return Fail("cannot create a shared image", error);
    size_t bytes = static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(height);
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) return Fail("cannot create a shared memory segment", error);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    XErrorTrap trap(display);
    attached_ = info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &info_);
    bool attach_failed = trap.Failed();
    // Marked for removal at once: the segment goes away when both sides detach, even if
    // this process dies.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached_ || attach_failed) return Fail("cannot attach shared memory", error);
    bool grabbed = XShmGetImage(display, DefaultRootWindow(display), image_, x, y, AllPlanes);
    if (!grabbed || trap.Failed()) return Fail("the screen grab failed", error);
    return true;
  }

  XImage* image() const { return image_; }

 private:
  static bool Fail(const char* text, std::string& error) {
    error = text;
    return false;
  }

  Display* display_ = nullptr;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

// 32 bits per pixel with red, green and blue in bytes 2, 1, 0: the BGRA layout.
bool IsBgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0x00FF00 && image.blue_mask == 0x0000FF;
}

bool ShrinkImage(const XImage& image, int32_t width, int32_t height, std::vector<uint8_t>& pixels,
                 std::string& error) {
  if (!IsBgrx(image)) {
    error = "unsupported screen pixel format";
    return false;
  }
  DownscaleBgra(reinterpret_cast<const uint8_t*>(image.data), image.width, image.height,
                image.bytes_per_line, width, height, pixels);
  return true;
}

bool GrabWithoutSharedMemory(Display* display, const MonitorEntry& m, int32_t width, int32_t height,
                             std::vector<uint8_t>& pixels, std::string& error) {
  XErrorTrap trap(display);
  Image image(XGetImage(display, DefaultRootWindow(display), m.left, m.top,
                        static_cast<unsigned>(m.width), static_cast<unsigned>(m.height), AllPlanes,
                        ZPixmap));
  if (!image || trap.Failed()) {
    error = "the screen grab failed";
    return false;
  }
  return ShrinkImage(*image, width, height, pixels, error);
}

}  // namespace

bool CaptureMonitorThumbnail(int32_t monitor, int32_t maxWidth, int32_t& width, int32_t& height,
                             std::vector<uint8_t>& pixels, std::string& error) {
  XDisplay display;
  if (!display.Open(error)) return false;
  std::vector<XMonitor> monitors = ListXMonitors(display.get());
  if (monitor < 0 || static_cast<size_t>(monitor) >= monitors.size()) {
    error = "no such monitor";
    return false;
  }
  const MonitorEntry& m = monitors[static_cast<size_t>(monitor)].entry;
  if (!ThumbnailSize(m.width, m.height, maxWidth, width, height)) {
    error = "the monitor has no size";
    return false;
  }
  if (!XShmQueryExtension(display.get())) {
    return GrabWithoutSharedMemory(display.get(), m, width, height, pixels, error);
  }
  SharedImage grab;
  return grab.Grab(display.get(), m.left, m.top, m.width, m.height, error) &&
         ShrinkImage(*grab.image(), width, height, pixels, error);
}

bool EncodeJpeg(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, float quality,
                std::vector<uint8_t>& jpeg, std::string& error) {
  if (width < 1 || height < 1 ||
      pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    error = "the picture does not match its size";
    return false;
  }
  tjhandle compressor = tjInitCompress();
  if (compressor == nullptr) {
    error = "cannot start the JPEG compressor";
    return false;
  }
  int percent = std::clamp(static_cast<int>(std::lround(quality * 100.0f)), 1, 100);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int status = tjCompress2(compressor, pixels.data(), width, width * 4, height, TJPF_BGRX, &buffer,
                           &size, TJSAMP_420, percent, 0);
  if (status == 0) {
    jpeg.assign(buffer, buffer + size);
  } else {
    error = std::string("JPEG compression failed: ") + tjGetErrorStr2(compressor);
  }
  tjFree(buffer);
  tjDestroy(compressor);
  return status == 0;
}

}  // namespace orvan
