// Thumbnails on X: one MIT-SHM grab of the monitor's rectangle of the root window (a plain
// GetImage when the server has no shared memory), an area-averaging downscale, TurboJPEG.
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

#include "monitors.h"
#include "thumbnails.h"
#include "x_screen_grabber.h"

namespace orvan {

// The grabbed area is downscaled to width × height inside the callback, which fills pixels; the
// result is whatever GrabScreenArea reports.
bool GrabMonitorScaled(const MonitorEntry& m, int32_t width, int32_t height,
                       std::vector<uint8_t>& pixels, std::string& error) {
  return GrabScreenArea(
      m.left, m.top, m.width, m.height,
      [&](const GrabbedArea& area) {
        DownscaleBgra(area.pixels, area.width, area.height, area.stride, width, height, pixels);
      },
      error);
}

bool EncodeJpeg(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, float quality,
                std::vector<uint8_t>& jpeg, std::string& error) {
  // Rows are read as tightly packed 4-byte pixels, so the buffer must hold at least width × height
  // × 4 bytes.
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
  // quality is a 0–1 fraction turned into a 1–100 percentage, e.g. 0.85 gives 85 and 0 gives 1.
  int percent = std::clamp(static_cast<int>(std::lround(quality * 100.0f)), 1, 100);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // BGRX input with 4:2:0 chroma subsampling; TurboJPEG allocates the output buffer itself.
  int status = tjCompress2(compressor, pixels.data(), width, width * 4, height, TJPF_BGRX, &buffer,
                           &size, TJSAMP_420, percent, 0);
  if (status == 0) {
    jpeg.assign(buffer, buffer + size);
  } else {
    error = std::string("JPEG compression failed: ") + tjGetErrorStr2(compressor);
  }
  // The output was copied into jpeg first, and the library's buffer and the compressor are
  // released on both paths.
  tjFree(buffer);
  tjDestroy(compressor);
  return status == 0;
}

}  // namespace orvan
