// Thumbnails on Windows: one HALFTONE StretchBlt from the screen into a top-down DIB (the
// scaling happens while copying; no full-size copy is made), then WIC's JPEG encoder.
#include <objidl.h>
#include <propidl.h>
#include <wincodec.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstring>

#include "monitors.h"
#include "thumbnails.h"

using Microsoft::WRL::ComPtr;

namespace orvan {
namespace {

// CAPTUREBLT makes the blit include layered windows as well as ordinary ones.
constexpr DWORD kCopyWithLayeredWindows = SRCCOPY | CAPTUREBLT;  // 0x40CC0020

// The GDI objects of one grab, released in reverse order of creation.
class ScreenGrab {
 public:
  // Each handle is checked on its own, so a Run that failed halfway still releases what it got.
  // The old bitmap is selected back before the DIB is deleted, because GDI will not delete a
  // bitmap that is still selected into a device context.
  ~ScreenGrab() {
    if (previous_ != nullptr) SelectObject(memory_, previous_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (memory_ != nullptr) DeleteDC(memory_);
    if (screen_ != nullptr) ReleaseDC(nullptr, screen_);
  }

  // Fills `pixels` with width*height 4-byte BGRA pixels, rows top-down with no padding. The
  // monitor rectangle is shrunk or stretched to width x height by the blit itself. On failure
  // `error` names the step and `pixels` is left untouched.
  bool Run(const MonitorEntry& m, int32_t width, int32_t height, std::vector<uint8_t>& pixels,
           std::string& error) {
    screen_ = GetDC(nullptr);
    memory_ = screen_ != nullptr ? CreateCompatibleDC(screen_) : nullptr;
    if (memory_ == nullptr) return Fail("cannot get the screen's device context", error);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // A DIB section hands back a direct pointer to its pixels in `bits`, so no GetDIBits read-back
    // is needed.
    bitmap_ = CreateDIBSection(screen_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr || bits == nullptr) return Fail("cannot create the bitmap", error);
    previous_ = SelectObject(memory_, bitmap_);
    SetStretchBltMode(memory_, HALFTONE);
    // After HALFTONE is chosen, the brush origin has to be set again, or the halftone pattern is
    // misaligned.
    SetBrushOrgEx(memory_, 0, 0, nullptr);
    // The source is the monitor's rectangle on the whole-screen DC, e.g. 2560x1440 at left 1920
    // copied down to 320x180.
    BOOL blitted = StretchBlt(memory_, 0, 0, width, height, screen_, m.left, m.top, m.width,
                              m.height, kCopyWithLayeredWindows);
    // GDI may batch the blit; flushing makes sure it has finished before `bits` is read directly.
    GdiFlush();
    if (!blitted) return Fail("the screen grab failed", error);
    // e.g. 320x180 gives 230400 bytes. 32-bit rows are already DWORD-aligned, so the DIB has no
    // row padding and one memcpy copies it all.
    size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    pixels.resize(size);
    std::memcpy(pixels.data(), bits, size);
    // The blit leaves the fourth byte of each pixel with no meaningful alpha, so it is forced to
    // 255 to make every pixel opaque.
    for (size_t i = 3; i < size; i += 4) pixels[i] = 255;
    return true;
  }

 private:
  static bool Fail(const char* text, std::string& error) {
    error = text;
    return false;
  }

  HDC screen_ = nullptr;
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// COM for the calling thread when it has none yet (the channel's thread already has it).
class ComScope {
 public:
  // If the thread already has COM in the same model, the call returns S_FALSE. That still counts
  // as success, so the uninitialise stays balanced. If the model differs, the call fails, and
  // nothing is uninitialised.
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

// Turns a failed HRESULT into text such as "frame size failed (0x........)" with eight hex digits.
// The 16-byte buffer holds those 10 characters and the terminator.
bool Check(HRESULT hr, const char* step, std::string& error) {
  if (SUCCEEDED(hr)) return true;
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
  error = std::string(step) + " failed (" + code + ")";
  return false;
}

// The quality option is written before Initialize because the frame reads its options there.
// SetPixelFormat may swap in the nearest format the encoder supports, so the result is checked
// against the 3-byte BGR layout that WriteBgr produces.
bool ConfigureFrame(IWICBitmapFrameEncode* frame, IPropertyBag2* options, int32_t width,
                    int32_t height, float quality, std::string& error) {
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R4;
  value.fltVal = quality;
  options->Write(1, &option, &value);  // an encoder without the option keeps its default
  if (!Check(frame->Initialize(options), "frame set-up", error)) return false;
  if (!Check(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)), "frame size",
             error)) {
    return false;
  }
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (!Check(frame->SetPixelFormat(&format), "pixel format", error)) return false;
  if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
    error = "the JPEG encoder wants another pixel format";
    return false;
  }
  return true;
}

// Drops the fourth byte of each BGRA pixel into tightly packed BGR rows. For example, 320 pixels
// wide gives a stride of 960 and 172800 bytes for 180 rows.
bool WriteBgr(IWICBitmapFrameEncode* frame, const std::vector<uint8_t>& pixels, int32_t width,
              int32_t height, std::string& error) {
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> bgr(count * 3);
  for (size_t i = 0; i < count; ++i) std::memcpy(&bgr[i * 3], &pixels[i * 4], 3);
  UINT stride = static_cast<UINT>(width) * 3;
  return Check(frame->WritePixels(static_cast<UINT>(height), stride, static_cast<UINT>(bgr.size()),
                                  bgr.data()),
               "pixel write", error);
}

// The HGLOBAL block can be larger than what the encoder wrote, so the byte count comes from Stat
// and not from the block's size.
bool CopyStream(IStream* stream, std::vector<uint8_t>& jpeg, std::string& error) {
  HGLOBAL memory = nullptr;
  STATSTG stat{};
  if (!Check(GetHGlobalFromStream(stream, &memory), "stream memory", error) ||
      !Check(stream->Stat(&stat, STATFLAG_NONAME), "stream size", error)) {
    return false;
  }
  const void* data = GlobalLock(memory);
  if (data == nullptr) {
    error = "cannot lock the stream memory";
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  jpeg.assign(bytes, bytes + stat.cbSize.QuadPart);
  GlobalUnlock(memory);
  return true;
}

}  // namespace

bool GrabMonitorScaled(const MonitorEntry& entry, int32_t width, int32_t height,
                       std::vector<uint8_t>& pixels, std::string& error) {
  // The grab's destructor frees its GDI objects on return, whether Run succeeded or failed.
  ScreenGrab grab;
  return grab.Run(entry, width, height, pixels, error);
}

// The steps run as one && chain, so the first failing step leaves its message in `error` and stops
// the rest. `jpeg` is only assigned by the last step, so it is unchanged on any failure.
bool EncodeJpeg(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, float quality,
                std::vector<uint8_t>& jpeg, std::string& error) {
  if (width < 1 || height < 1 ||
      pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    error = "the picture does not match its size";
    return false;
  }
  // Declared before the ComPtrs so that it is destroyed after them: every WIC object is released
  // before COM is uninitialised.
  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  // CreateStreamOnHGlobal with a null handle and TRUE allocates its own memory and frees it when
  // the stream is released.
  ComPtr<IStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  return Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory)),
               "imaging factory", error) &&
         Check(CreateStreamOnHGlobal(nullptr, TRUE, &stream), "memory stream", error) &&
         Check(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder), "encoder",
               error) &&
         Check(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "encoder set-up",
               error) &&
         Check(encoder->CreateNewFrame(&frame, &options), "frame", error) &&
         ConfigureFrame(frame.Get(), options.Get(), width, height, quality, error) &&
         WriteBgr(frame.Get(), pixels, width, height, error) &&
         Check(frame->Commit(), "frame commit", error) &&
         Check(encoder->Commit(), "encoder commit", error) && CopyStream(stream.Get(), jpeg, error);
}

}  // namespace orvan
