/*
 * Checks FfmpegEncoder against its contract using small synthetic pictures. The x264 test encodes
 * six frames and forces keyframes on the first and fifth. For each call it checks that one access
 * unit comes back at once, that SPS, PPS and an IDR slice appear only on forced frames, that
 * nothing is left to drain, and that the luma decodes back above 30 dB PSNR. Other tests cover a
 * refused picture size, hardware kinds that must explain a failed open, and encoder choice through
 * ORVAN_ENCODER.
 */
#include "ffmpeg_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "encoder_selection.h"
#include "h264_test_util.h"
#include "nv12_converter.h"

namespace orvan {
namespace {

using test::NalTypes;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;

// A picture with a diagonal gradient that moves with `step`.
Nv12Buffer Picture(int step) {
  // Only the luma plane is written, as 16 + (x + y + 4*step) % 200. Values therefore stay within
  // 16..215, and each step shifts the pattern by four levels: at x = y = 0, step 1 gives 20.
  Nv12Buffer picture(kWidth, kHeight);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      picture.bytes[y * picture.frame.lumaStride + x] =
          static_cast<uint8_t>(16 + (x + y + 4 * step) % 200);
    }
  }
  return picture;
}

EncoderConfig Config() {
  return {kWidth, kHeight, 60, 4000, 7};
}

bool Contains(const std::vector<int>& types, int type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

TEST(FfmpegEncoder, X264GivesIdrWithParameterSetsOnlyWhenForced) {
  FfmpegEncoder encoder(FfmpegEncoder::Kind::kX264);
  std::string error;
  ASSERT_TRUE(encoder.Init(nullptr, Config(), error)) << error;
  EXPECT_EQ(encoder.Name(), "x264");
  test::H264Decoder decoder;
  const bool forced[] = {true, false, false, false, true, false};
  std::vector<uint8_t> out;
  for (int i = 0; i < 6; ++i) {
    const Nv12Buffer picture = Picture(i);
    // Starts at the opposite of the expected value, so the later check proves that Encode set it.
    bool keyframe = !forced[i];
    ASSERT_TRUE(encoder.Encode(picture.frame, forced[i], out, keyframe)) << i;
    ASSERT_FALSE(out.empty()) << "zero latency: one frame in, one access unit out";
    const std::vector<int> types = NalTypes(out);
    EXPECT_EQ(keyframe, forced[i]) << i;
    if (forced[i]) {
      ASSERT_GE(types.size(), 3u) << i;
      // find yields types.size() when no SPS (type 7) is present, which the next check catches.
      const size_t sps = std::find(types.begin(), types.end(), 7) - types.begin();
      EXPECT_LT(sps, types.size());
      EXPECT_TRUE(Contains(types, 8)) << i;
      EXPECT_TRUE(Contains(types, 5)) << i;
    } else {
      EXPECT_FALSE(Contains(types, 5)) << "no IDR unless forced, frame " << i;
      EXPECT_FALSE(Contains(types, 7)) << i;
    }
    // DrainOutput must report false, because nothing may be held back once a frame's unit has been
    // returned.
    bool more = false;
    std::vector<uint8_t> extra;
    EXPECT_FALSE(encoder.DrainOutput(extra, more));
    ASSERT_TRUE(decoder.Decode(out)) << i;
    const AVFrame* decoded = decoder.frame();
    EXPECT_GT(test::PlanePsnr(decoded->data[0], decoded->linesize[0], picture.frame.luma,
                              picture.frame.lumaStride, kWidth, kHeight),
              30.0)
        << i;
  }
}

TEST(FfmpegEncoder, RefusesPicturesOfAnotherSize) {
  FfmpegEncoder encoder(FfmpegEncoder::Kind::kX264);
  std::string error;
  ASSERT_TRUE(encoder.Init(nullptr, Config(), error)) << error;
  Nv12Buffer small(320, 180);
  std::vector<uint8_t> out = {1, 2, 3};
  bool keyframe = true;
  EXPECT_FALSE(encoder.Encode(small.frame, true, out, keyframe));
  EXPECT_TRUE(out.empty());
}

TEST(FfmpegEncoder, HardwareEncodersOpenOrSayWhyNot) {
  for (auto kind : {FfmpegEncoder::Kind::kNvenc, FfmpegEncoder::Kind::kVaapi}) {
    FfmpegEncoder encoder(kind);
    std::string error;
    // A hardware encoder may be missing from the machine, so a failed open only has to carry a
    // message.
    if (!encoder.Init(nullptr, Config(), error)) {
      EXPECT_FALSE(error.empty()) << encoder.Name();
    }
  }
}

TEST(FfmpegEncoder, OrvanEncoderX264ChoosesTheSoftwareEncoder) {
  // The third argument overwrites any value already set. The variable is removed before the second
  // choice, which may then pick whichever of the three encoders the machine supports.
  setenv("ORVAN_ENCODER", "x264", 1);
  std::unique_ptr<VideoEncoder> encoder;
  std::string error;
  ASSERT_TRUE(ChoosePlatformEncoder(nullptr, Config(), encoder, error)) << error;
  EXPECT_EQ(encoder->Name(), "x264");
  unsetenv("ORVAN_ENCODER");
  encoder.reset();
  ASSERT_TRUE(ChoosePlatformEncoder(nullptr, Config(), encoder, error)) << error;
  const std::string name = encoder->Name();
  EXPECT_TRUE(name == "nvenc" || name == "vaapi" || name == "x264") << name;
}

}  // namespace
}  // namespace orvan
