// The Win32 backends where Wine runs them: monitor enumeration and names, mode changes in
// Wine's virtual desktop, GDI thumbnails with WIC JPEG (decoded back with WIC), and the
// channel through the real messenger.
#include <wincodec.h>
#include <windows.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <optional>

#include "display_modes.h"
#include "method_channel.h"
#include "monitors.h"
#include "native_video_plugin.h"
#include "test_app_loop.h"
#include "thumbnails.h"

using Microsoft::WRL::ComPtr;

namespace orvan {
namespace {

// Decoded image held as top-down 32-bit BGRA rows with no padding, width * 4 bytes each.
struct Decoded {
  UINT width = 0;
  UINT height = 0;
  std::vector<uint8_t> bgra;
  // Returns the pixel as 0xRRGGBB by reordering the stored B, G and R bytes; x and y must lie
  // inside the image.
  uint32_t RgbAt(UINT x, UINT y) const {
    const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
};

// Decodes the first frame of an in-memory JPEG through WIC and converts it to 32bpp BGRA; any
// failing step returns false. COM must be initialized on the thread, as WinTest::SetUp does.
bool DecodeJpeg(const std::vector<uint8_t>& jpeg, Decoded& out) {
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICBitmapSource> converted;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&factory))) ||
      FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(jpeg.data()),
                                          static_cast<DWORD>(jpeg.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&out.width, &out.height)) ||
      FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), &converted))) {
    return false;
  }
  // A stride of width * 4 gives the packing that RgbAt assumes.
  out.bgra.resize(static_cast<size_t>(out.width) * out.height * 4);
  return SUCCEEDED(converted->CopyPixels(nullptr, out.width * 4, static_cast<UINT>(out.bgra.size()),
                                         out.bgra.data()));
}

// Each of the three channels may differ by at most 24, which absorbs JPEG loss and blur from
// scaling.
bool ColourNear(uint32_t actual, uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    int a = static_cast<int>((actual >> shift) & 0xFF);
    int e = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - e) > 24) return false;
  }
  return true;
}

// A topmost borderless window painted in one colour.
class ColourWindow {
 public:
  // Registers a window class named after the colour, creates a popup covering rect and pumps
  // messages, so the window is drawn before the test captures the screen.
  ColourWindow(RECT rect, COLORREF colour)
      : class_name_(L"OrvanTestColour" + std::to_wstring(colour)) {
    brush_ = CreateSolidBrush(colour);
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hbrBackground = brush_;
    cls.lpszClassName = class_name_.c_str();  // one class per colour: the brush is the class's
    RegisterClassW(&cls);
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, class_name_.c_str(), L"", WS_POPUP,
                              rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                              nullptr, nullptr, cls.hInstance, nullptr);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    Pump();
  }
  // Tears down in reverse order: the window, then its class, then the brush the class painted
  // with.
  ~ColourWindow() {
    DestroyWindow(window_);
    UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
    DeleteObject(brush_);
  }
  // Lets the window (and Wine's desktop) draw.
  static void Pump() {
    // About half a second in total: 20 rounds of draining the message queue, each followed by a 25
    // ms sleep.
    for (int i = 0; i < 20; ++i) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(25);
    }
  }

 private:
  std::wstring class_name_;
  HBRUSH brush_ = nullptr;
  HWND window_ = nullptr;
};

class WinTest : public ::testing::Test {
 protected:
  // COM is needed for the WIC calls made by the JPEG encoding and decoding.
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override {
    // Undoes any mode change a failed test left behind, before the next test runs.
    ResetResolutionsToRegistry();
    CoUninitialize();
  }
};

TEST_F(WinTest, MonitorsArePrimaryFirst) {
  std::vector<MonitorEntry> monitors = EnumerateMonitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_TRUE(monitors[0].primary);
  for (size_t i = 0; i < monitors.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(monitors[i].deviceName.rfind(L"\\\\.\\DISPLAY", 0), 0u);
    EXPECT_GT(monitors[i].width, 0);
    EXPECT_GT(monitors[i].height, 0);
    if (i > 0) {
      EXPECT_FALSE(monitors[i].primary);
    }
    // Monitors after the first must be in left-edge order; index 0 is the primary, so pairs are
    // compared starting from indices 1 and 2.
    if (i > 1) {
      EXPECT_LE(monitors[i - 1].left, monitors[i].left);
    }
  }
  MonitorEntry entry;
  EXPECT_TRUE(MonitorAt(0, entry));
  EXPECT_FALSE(MonitorAt(static_cast<int32_t>(monitors.size()), entry));
}

TEST_F(WinTest, FriendlyNames) {
  for (const MonitorEntry& m : EnumerateMonitors()) {
    std::string label = MonitorFriendlyName(m.deviceName);
    std::printf("monitor %s label \"%s\"\n", WideToUtf8(m.deviceName).c_str(), label.c_str());
  }
  // Labels are only printed because they vary by machine; an unknown device must give an empty
  // label.
  EXPECT_EQ(MonitorFriendlyName(L"\\\\.\\NO_SUCH_DISPLAY"), "");
}

TEST_F(WinTest, ModeChangeAndRestore) {
  MonitorEntry before;
  ASSERT_TRUE(MonitorAt(0, before));
  // Picks a size that differs from the current one: 1024x768 when the width is already 1280,
  // otherwise 1280x720.
  int32_t width = before.width == 1280 ? 1024 : 1280;
  int32_t height = before.width == 1280 ? 768 : 720;
  std::string error;
  ASSERT_TRUE(SetMonitorResolution(0, width, height, error)) << error;
  MonitorEntry changed;
  ASSERT_TRUE(MonitorAt(0, changed));
  EXPECT_EQ(changed.width, width);
  EXPECT_EQ(changed.height, height);
  EXPECT_FALSE(SetMonitorResolution(0, width, height, error));  // already that size
  EXPECT_FALSE(SetMonitorResolution(0, 1234, 567, error));      // not offered
  EXPECT_FALSE(SetMonitorResolution(7, width, height, error));  // no such monitor

  RestoreMonitorResolution(0);
  MonitorEntry restored;
  ASSERT_TRUE(MonitorAt(0, restored));
  EXPECT_EQ(restored.width, before.width);
  EXPECT_EQ(restored.height, before.height);

  // A change left behind is undone by the reset at start.
  ASSERT_TRUE(SetMonitorResolution(0, width, height, error)) << error;
  ResetResolutionsToRegistry();
  ASSERT_TRUE(MonitorAt(0, restored));
  EXPECT_EQ(restored.width, before.width);
}

TEST_F(WinTest, ThumbnailIsAScaledJpegOfTheScreen) {
  MonitorEntry m;
  ASSERT_TRUE(MonitorAt(0, m));
  // Red fills the monitor and blue covers its top-left quarter, so the thumbnail's quarter points
  // must read blue and red.
  ColourWindow red({m.left, m.top, m.left + m.width, m.top + m.height}, RGB(255, 0, 0));
  ColourWindow blue({m.left, m.top, m.left + m.width / 2, m.top + m.height / 2}, RGB(0, 0, 255));
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels, jpeg;
  std::string error;
  // 960 is the size limit, and ThumbnailSize computes the expected dimensions from the same limit.
  ASSERT_TRUE(CaptureMonitorThumbnail(0, 960, width, height, pixels, error)) << error;
  int32_t expected_width = 0, expected_height = 0;
  ASSERT_TRUE(ThumbnailSize(m.width, m.height, 960, expected_width, expected_height));
  EXPECT_EQ(width, expected_width);
  EXPECT_EQ(height, expected_height);
  ASSERT_TRUE(EncodeJpeg(pixels, width, height, 0.82f, jpeg, error)) << error;
  Decoded image;
  ASSERT_TRUE(DecodeJpeg(jpeg, image));
  EXPECT_EQ(static_cast<int32_t>(image.width), width);
  EXPECT_EQ(static_cast<int32_t>(image.height), height);
  EXPECT_TRUE(ColourNear(image.RgbAt(image.width / 4, image.height / 4), 0x0000FF))
      << std::hex << image.RgbAt(image.width / 4, image.height / 4);
  EXPECT_TRUE(ColourNear(image.RgbAt(3 * image.width / 4, 3 * image.height / 4), 0xFF0000))
      << std::hex << image.RgbAt(3 * image.width / 4, 3 * image.height / 4);

  // Monitor index 9 is expected not to exist.
  EXPECT_FALSE(CaptureMonitorThumbnail(9, 960, width, height, pixels, error));
}

TEST_F(WinTest, ChannelThroughTheMessenger) {
  TestAppLoop loop;
  // The messenger posts through the test loop, so replies arrive only while loop.RunUntil spins.
  Messenger messenger(loop.Poster());
  MethodChannel channel(messenger, "orvan/native_video");
  RegisterNativeVideoPlugin(messenger);
  // Invokes a method and waits up to 60 seconds for its reply; on a timeout it returns a TIMEOUT
  // error reply, so the later checks fail rather than read an empty optional.
  auto call = [&](const std::string& method, EncodableValue argument = {}) {
    std::optional<MethodReply> reply;
    channel.InvokeMethod(method, std::move(argument), [&](MethodReply r) { reply = r; });
    EXPECT_TRUE(loop.RunUntil([&] { return reply.has_value(); }, std::chrono::seconds(60)));
    return reply.value_or(MethodReply::Error("TIMEOUT", method));
  };
  MethodReply list = call("listMonitors");
  ASSERT_TRUE(list.IsSuccess());
  ASSERT_FALSE(list.value.Get<EncodableList>()->empty());
  const EncodableMap& first = *list.value.Get<EncodableList>()->at(0).Get<EncodableMap>();
  EXPECT_EQ(first.at("index"), EncodableValue(int32_t{0}));
  EXPECT_EQ(first.at("primary"), EncodableValue(true));
  EXPECT_NE(first.at("name").Get<std::string>(), nullptr);

  MethodReply thumb = call("thumbnail");
  ASSERT_TRUE(thumb.IsSuccess());
  const auto* map = thumb.value.Get<EncodableMap>();
  ASSERT_NE(map, nullptr);
  // The thumbnail call with no argument is expected to give a 480-pixel-wide image.
  EXPECT_EQ(map->at("width"), EncodableValue(int32_t{480}));
  Decoded image;
  EXPECT_TRUE(DecodeJpeg(*map->at("jpeg").Get<EncodableBytes>(), image));

  MethodReply available = call("isAvailable");
  ASSERT_TRUE(available.IsSuccess());
  EXPECT_NE(available.value.Get<bool>(), nullptr);
  // start with a bare integer as its argument must be refused with code ARGS, and stats then
  // replies null.
  EXPECT_EQ(call("start", int32_t{0}).code, "ARGS");
  EXPECT_TRUE(call("stats").value.IsNull());

  MonitorEntry before;
  ASSERT_TRUE(MonitorAt(0, before));
  int32_t width = before.width == 1280 ? 1024 : 1280;
  int32_t height = before.width == 1280 ? 768 : 720;
  EncodableMap resolution{{"monitor", int32_t{0}}, {"width", width}, {"height", height}};
  // The change goes through the plugin, so the test can check that unregistering the plugin
  // restores the monitor.
  EXPECT_EQ(call("setResolution", resolution).value, EncodableValue(true));
  UnregisterNativeVideoPlugin();  // restores the changed monitor
  MonitorEntry after;
  ASSERT_TRUE(MonitorAt(0, after));
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
}

}  // namespace
}  // namespace orvan
