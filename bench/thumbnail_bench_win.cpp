// Windows: a topmost window over monitor 0 that paints the picture.
#include <windows.h>

#include <objbase.h>

#include "monitors.h"
#include "thumbnail_bench.h"

namespace orvan::bench {
namespace {

// Holds what the window procedure paints. `bgra` points into the caller's buffer, which must
// outlive the window. Being a single global, it holds one picture at a time.
struct Picture {
  const std::vector<uint8_t>* bgra = nullptr;
  int width = 0;
  int height = 0;
};
Picture picture;

LRESULT CALLBACK PaintPicture(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Only WM_PAINT is handled; every other message goes to the default procedure.
  if (message != WM_PAINT) return DefWindowProcW(window, message, wparam, lparam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = picture.width;
  // A negative height makes the bitmap top-down, which matches a buffer stored top row first.
  info.bmiHeader.biHeight = -picture.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(picture.width), static_cast<DWORD>(picture.height),
                    0, 0, 0, static_cast<UINT>(picture.height), picture.bgra->data(), &info,
                    DIB_RGB_COLORS);
  EndPaint(window, &paint);
  return 0;
}

class WindowWithPicture : public ScreenWithPicture {
 public:
  explicit WindowWithPicture(HWND window) : window_(window) {}
  // Destroying the window takes the picture off the screen.
  ~WindowWithPicture() override { DestroyWindow(window_); }

 private:
  HWND window_;
};

}  // namespace

std::unique_ptr<ScreenWithPicture> ShowPicture(const std::vector<uint8_t>& bgra, int width,
                                               int height, std::string& error) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // as on the channel's thread
  MonitorEntry monitor;
  if (!MonitorAt(0, monitor)) {
    error = "no monitor";
    return nullptr;
  }
  // This is set before the window exists, because the first WM_PAINT reads it.
  picture = {&bgra, width, height};
  WNDCLASSW cls{};
  cls.lpfnWndProc = PaintPicture;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"OrvanThumbnailBench";
  RegisterClassW(&cls);
  // A borderless topmost tool window at the monitor's top-left corner, sized to the picture,
  // covers what is on the desktop there.
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, cls.lpszClassName, L"", WS_POPUP,
                                monitor.left, monitor.top, width, height, nullptr, nullptr,
                                cls.hInstance, nullptr);
  if (window == nullptr) {
    error = "cannot create the picture window";
    return nullptr;
  }
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  // Pumps messages for about 20 * 25 = 500 ms, so the picture is painted before the first capture.
  for (int i = 0; i < 20; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(25);
  }
  return std::make_unique<WindowWithPicture>(window);
}

}  // namespace orvan::bench
