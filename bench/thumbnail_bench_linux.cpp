// Linux: a private Xvfb of 1920x1080 with the picture put on its root window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "thumbnail_bench.h"
#include "x_server.h"

namespace orvan::bench {
namespace {

// Keeps the Xvfb running for as long as the picture is needed. Members are destroyed in reverse
// order, so DISPLAY is restored before the server goes away.
class XvfbWithPicture : public ScreenWithPicture {
 public:
  std::unique_ptr<test::XServer> server;
  std::unique_ptr<test::ScopedEnv> display;
};

// Opens a separate X connection, draws the BGRA buffer onto the root window at the origin, and
// closes the connection again.
bool PutPicture(const std::string& name, const std::vector<uint8_t>& bgra, int width, int height,
                std::string& error) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) {
    error = "cannot open " + name;
    return false;
  }
  int screen = DefaultScreen(display);
  // XDestroyImage frees the data, so the image gets its own copy.
  char* data = static_cast<char*>(std::malloc(bgra.size()));
  std::copy(bgra.begin(), bgra.end(), data);
  // 32 bits per pixel with a row stride of width * 4 match the buffer's 4-byte pixels.
  XImage* image =
      XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, data,
                   static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, 0, 0,
            static_cast<unsigned>(width), static_cast<unsigned>(height));
  // XSync waits until the server has handled the put before the image is freed and the connection
  // is closed.
  XSync(display, False);
  XFreeGC(display, gc);
  XDestroyImage(image);
  XCloseDisplay(display);
  return true;
}

}  // namespace

std::unique_ptr<ScreenWithPicture> ShowPicture(const std::vector<uint8_t>& bgra, int width,
                                               int height, std::string& error) {
  auto screen = std::make_unique<XvfbWithPicture>();
  screen->server = test::XServer::StartXvfb(width, height, error);
  if (!screen->server) return nullptr;
  // X connections opened later in this process, such as the capture's, use the new server.
  screen->display = std::make_unique<test::ScopedEnv>("DISPLAY", screen->server->display());
  // Returning null destroys `screen`, which stops the server and restores DISPLAY.
  if (!PutPicture(screen->server->display(), bgra, width, height, error)) return nullptr;
  return screen;
}

}  // namespace orvan::bench
