// Whether the native video path can encode on this PC ("isAvailable" of the channel).
#pragma once

namespace orvan {

// Windows: the NVENC runtime library loads, or Media Foundation offers a hardware H.264
// encoder. Linux: an H.264 encoder of the FFmpeg backend opens (hardware first, else x264).
bool IsNativeVideoAvailable();

}  // namespace orvan
