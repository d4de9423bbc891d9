// H.264 encoding through FFmpeg's libavcodec: libx264 in software, or the hardware encoders
// h264_nvenc and h264_vaapi where the machine has them. Every variant gives Annex-B access
// units with an IDR (preceded by SPS and PPS) only when one is forced, no B-frames and a
// constant bitrate with a VBV of several frames.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "video_encoder.h"

struct AVCodecContext;
struct AVBufferRef;
struct AVFrame;
struct AVPacket;

namespace orvan {

// Runs `probe` with libav's messages on the calling thread dropped: opening an encoder that the
// machine lacks makes libavcodec log errors that mean nothing to the user.
bool WithQuietLibav(const std::function<bool()>& probe);

class FfmpegEncoder : public VideoEncoder {
 public:
  enum class Kind { kX264, kNvenc, kVaapi };

  explicit FfmpegEncoder(Kind kind) : kind_(kind) {}
  ~FfmpegEncoder() override;

  bool Init(ID3D11Device* device, const EncoderConfig& config, std::string& error) override;
  bool Encode(const Nv12Frame& frame, bool forceKeyframe, std::vector<uint8_t>& out,
              bool& keyframe) override;
  bool DrainOutput(std::vector<uint8_t>& out, bool& keyframe) override;
  void SetBitrate(int32_t kbps) override;
  std::string Name() const override;

 private:
  struct Unit {
    std::vector<uint8_t> bytes;
    bool keyframe = false;
  };

  bool Open(std::string& error);
  void ApplyRateControl(int32_t kbps);
  bool SetupVaapi(std::string& error);
  bool PrepareInputBuffer();
  bool FillInputFrame(const Nv12Frame& frame, AVFrame*& input);
  void CollectPackets(std::vector<uint8_t>& out, bool& keyframe);

  Kind kind_;
  EncoderConfig config_;
  AVCodecContext* context_ = nullptr;
  AVBufferRef* hardwareDevice_ = nullptr;
  AVFrame* frame_ = nullptr;          // system-memory NV12 input
  AVFrame* hardwareFrame_ = nullptr;  // VA-API surface the input is uploaded to
  AVPacket* packet_ = nullptr;
  int64_t nextPts_ = 0;
  std::deque<Unit> queued_;
};

}  // namespace orvan
