// Small live pictures of the monitors for the TV's picker and the PC's monitor map.
// Pixels are 32-bit BGRA, top row first, width * 4 bytes per row, alpha 255.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvan {

// Grabs the monitor at `monitor` (an index of EnumerateMonitors) scaled down to at most
// `maxWidth` pixels wide. Fails for an invalid index, a monitor without a size, a maximum
// width below 1, or a failed grab.
bool CaptureMonitorThumbnail(int32_t monitor, int32_t maxWidth, int32_t& width, int32_t& height,
                             std::vector<uint8_t>& pixels, std::string& error);

// The platform's grab of one monitor's whole area, scaled down to width x height.
struct MonitorEntry;
bool GrabMonitorScaled(const MonitorEntry& monitor, int32_t width, int32_t height,
                       std::vector<uint8_t>& pixels, std::string& error);

// Compresses BGRA pixels to a JPEG file; quality from 0 to 1.
bool EncodeJpeg(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, float quality,
                std::vector<uint8_t>& jpeg, std::string& error);

// The thumbnail size rule: never wider than the monitor (the picture is never enlarged), the
// height keeps the monitor's proportions in integer arithmetic and is at least 1. False when
// the monitor has no size or `maxWidth` is below 1.
bool ThumbnailSize(int32_t monitorWidth, int32_t monitorHeight, int32_t maxWidth, int32_t& width,
                   int32_t& height);

// Area-averaging (box filter) downscale of BGRA pixels: each output pixel is the mean of the
// source area it covers, partly covered pixels weighted by their share. `sourceStride` is the
// source's bytes per row. The output has alpha 255 and no row padding. Only shrinks.
void DownscaleBgra(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                   int32_t sourceStride, int32_t width, int32_t height, std::vector<uint8_t>& out);

}  // namespace orvan
