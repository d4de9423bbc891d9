// Capture of one monitor, converted to an NV12 picture of the session's output size with the
// aspect ratio kept and black bars centred. The platform implementation delivers each converted
// picture to the frame callback; on Windows the picture is a D3D11 texture on the capture's
// device, on Linux a buffer in system memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "monitors.h"

struct ID3D11Device;
struct ID3D11Texture2D;

namespace orvan {

// One converted picture, valid while the callback runs or while a LatestFrame reference is
// held. Exactly one of `texture` (Windows) or the two planes (Linux) is set.
struct Nv12Frame {
  int32_t width = 0;
  int32_t height = 0;
  ID3D11Texture2D* texture = nullptr;
  const uint8_t* luma = nullptr;
  int32_t lumaStride = 0;
  const uint8_t* chroma = nullptr;  // interleaved Cb/Cr, half height
  int32_t chromaStride = 0;
  int64_t captureNs = 0;    // monotonic clock when reading the screen began
  int64_t convertedNs = 0;  // monotonic clock when the picture was ready
};

using FrameCallback = std::function<void(const Nv12Frame&)>;

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Prepares the graphics objects for `monitor` and an output of outWidth x outHeight (even).
  virtual bool Init(const MonitorEntry& monitor, int32_t outWidth, int32_t outHeight,
                    std::string& error) = 0;
  // Starts capturing; `callback` then receives every converted picture, one call at a time.
  virtual bool Start(FrameCallback callback, std::string& error) = 0;
  // After it returns the callback is not called again. Safe before Start and when repeated.
  virtual void Stop() = 0;
  // The last converted picture, or null before the first one.
  virtual std::shared_ptr<const Nv12Frame> LatestFrame() = 0;
  // The device the encoder must use (null where frames live in system memory).
  virtual ID3D11Device* Device() = 0;
  // The most frames per second the session will take. A capture that polls the screen never
  // reads it faster; one fed by the system's change notifications may ignore it.
  virtual void LimitFrameRate(int32_t fps) = 0;
};

// Where a source picture of sourceWidth x sourceHeight lands in the output: scaled by the
// smaller of the two axis ratios, truncated, and centred (integer division).
struct LetterboxRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};
LetterboxRect ComputeLetterbox(int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth,
                               int32_t outHeight);

// The platform's capture (WGC on Windows, MIT-SHM on the X display of $DISPLAY on Linux).
std::unique_ptr<ScreenCapture> CreateScreenCapture();

}  // namespace orvan
