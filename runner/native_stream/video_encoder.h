// H.264 encoders of the native video path: one NV12 picture in, at most one Annex-B access unit
// out per call, with a keyframe flag. Implementations: NVENC and Media Foundation on Windows,
// FFmpeg's libavcodec (x264, NVENC, VA-API) on Linux.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen_capture.h"

namespace orvan {

struct EncoderConfig {
  uint32_t width = 0;   // even, not above the session's maxWidth
  uint32_t height = 0;  // even, not above the session's maxHeight
  int32_t fps = 60;
  int32_t bitrateKbps = 20000;
  uint32_t preset = 7;  // speed/quality preset; its meaning is each encoder's own
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Called once, on the thread that starts the session; false leaves the encoder unusable.
  virtual bool Init(ID3D11Device* device, const EncoderConfig& config, std::string& error) = 0;
  // Encodes `frame` (exactly width x height); `forceKeyframe` asks for an IDR picture with its
  // SPS and PPS. `out` receives the access unit (maybe empty when nothing was produced in time).
  // False when the frame was not taken; the caller then drops it.
  virtual bool Encode(const Nv12Frame& frame, bool forceKeyframe, std::vector<uint8_t>& out,
                      bool& keyframe) = 0;
  // Moves the oldest further queued access unit into `out`; false when none is queued.
  virtual bool DrainOutput(std::vector<uint8_t>& out, bool& keyframe) = 0;
  // Changes the target bitrate of a running encoder (a no-op for an equal value).
  virtual void SetBitrate(int32_t kbps) = 0;
  // Which encoder this is, for the stream statistics.
  virtual std::string Name() const = 0;
};

}  // namespace orvan
