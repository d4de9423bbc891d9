// Screen capture of one monitor of the X display in $DISPLAY: the monitor's rectangle is read
// through MIT-SHM, the pointer blended in, and the picture converted to NV12 of the output size
// on a capture thread. The thread reads the screen at most at the monitor's refresh rate (60 Hz
// when unknown) and the session's frame rate, and only when DAMAGE reports a change on the
// monitor or the pointer moved, like a compositor-fed capture.
#pragma once

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nv12_converter.h"
#include "screen_capture.h"

namespace orvan {

class X11Capture : public ScreenCapture {
 public:
  X11Capture() = default;
  ~X11Capture() override;

  bool Init(const MonitorEntry& monitor, int32_t outWidth, int32_t outHeight,
            std::string& error) override;
  bool Start(FrameCallback callback, std::string& error) override;
  void Stop() override;
  std::shared_ptr<const Nv12Frame> LatestFrame() override;
  ID3D11Device* Device() override { return nullptr; }
  void LimitFrameRate(int32_t fps) override { fpsLimit_ = fps; }

  double refreshHz() const { return refreshHz_; }

 private:
  bool Connect(std::string& error);
  bool AttachSharedMemory(size_t bytes, std::string& error);
  void ReleaseSharedMemory();
  void CaptureLoop();
  void HandleEvents();
  bool ReadPointer();
  void CaptureFrame();
  bool ReadAndConvert(Nv12Buffer& buffer);
  void DrawPointer(int32_t firstRow, int32_t rows);
  void RefreshGeometry();
  std::shared_ptr<Nv12Buffer> FreeBuffer();
  int64_t TickNs() const;

  MonitorEntry monitor_;
  int32_t outWidth_ = 0;
  int32_t outHeight_ = 0;
  double refreshHz_ = 60.0;
  std::atomic<int32_t> fpsLimit_{0};

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_shm_seg_t segment_ = 0;
  int shmId_ = -1;
  uint8_t* shmAddress_ = nullptr;
  size_t shmBytes_ = 0;
  uint8_t damageEvent_ = 0;  // first event code of DAMAGE, 0 when the server lacks it
  xcb_damage_damage_t damage_ = 0;
  bool hasXfixes_ = false;

  // Capture thread only.
  Nv12Converter converter_;
  std::vector<std::shared_ptr<Nv12Buffer>> pool_;
  bool dirty_ = true;
  bool geometryChanged_ = false;
  struct FreeCursor {
    void operator()(xcb_xfixes_get_cursor_image_reply_t* reply) const { std::free(reply); }
  };
  std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, FreeCursor> cursor_;
  bool cursorOnMonitor_ = false;
  uint32_t cursorSerial_ = 0;
  int32_t cursorX_ = -1;
  int32_t cursorY_ = -1;

  std::mutex lock_;  // serialises frame handling and Stop; guards callback_
  FrameCallback callback_;
  std::mutex latestLock_;  // guards latest_
  std::shared_ptr<const Nv12Frame> latest_;

  std::thread thread_;
  std::mutex wakeLock_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace orvan
