/*
 * Checks the channel argument readers. It covers every default of the start call and that each key
 * is read. It also checks that integer keys refuse any value that is not a 32-bit integer, and
 * that the thumbnail reader accepts any argument at all.
 */
#include "native_video_args.h"

#include <gtest/gtest.h>

namespace orvan {
namespace {

TEST(NativeVideoArgsTest, StartDefaults) {
  // An empty map yields SessionConfig's defaults, and this test pins them, so changing a default
  // there means changing the expectation here.
  SessionConfig a = ReadStartArguments({});
  EXPECT_EQ(a.monitor, 0);
  EXPECT_EQ(a.host, "");
  EXPECT_EQ(a.port, 47804);
  EXPECT_EQ(a.maxWidth, 1920);
  EXPECT_EQ(a.maxHeight, 1080);
  EXPECT_EQ(a.fps, 60);
  EXPECT_EQ(a.bitrateKbps, 20000);
  EXPECT_EQ(a.preset, 7);
}

TEST(NativeVideoArgsTest, StartReadsEveryKey) {
  SessionConfig a = ReadStartArguments({{"monitor", int32_t{2}},
                                         {"host", "192.168.1.20"},
                                         {"port", int32_t{5000}},
                                         {"maxWidth", int32_t{1280}},
                                         {"maxHeight", int32_t{720}},
                                         {"fps", int32_t{30}},
                                         {"bitrateKbps", int32_t{8000}},
                                         {"preset", int32_t{3}}});
  EXPECT_EQ(a.monitor, 2);
  EXPECT_EQ(a.host, "192.168.1.20");
  EXPECT_EQ(a.port, 5000);
  EXPECT_EQ(a.maxWidth, 1280);
  EXPECT_EQ(a.maxHeight, 720);
  EXPECT_EQ(a.fps, 30);
  EXPECT_EQ(a.bitrateKbps, 8000);
  EXPECT_EQ(a.preset, 3);
}

// Each wrong-typed value falls back to the key's default.
struct WrongTypeCase {
  const char* name;
  EncodableValue value;
};

class WrongTypeTest : public testing::TestWithParam<WrongTypeCase> {};

TEST_P(WrongTypeTest, IntegerKeysFallBack) {
  const EncodableValue& v = GetParam().value;
  // One value goes under several integer keys at once, and each key must still come back with its
  // own default.
  SessionConfig a = ReadStartArguments({{"fps", v}, {"monitor", v}, {"port", v}});
  EXPECT_EQ(a.fps, 60);
  EXPECT_EQ(a.monitor, 0);
  EXPECT_EQ(a.port, 47804);
  ResolutionArguments r = ReadResolutionArguments({{"monitor", v}, {"width", v}, {"height", v}});
  EXPECT_EQ(r.monitor, -1);
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);
  ThumbnailArguments t = ReadThumbnailArguments(EncodableMap{{"monitor", v}, {"maxWidth", v}});
  EXPECT_EQ(t.monitor, 0);
  EXPECT_EQ(t.maxWidth, 480);
  // host gets an int32, which also covers the text reader falling back to the empty text.
  AudioArguments au = ReadAudioArguments({{"port", v}, {"host", int32_t{1}}});
  EXPECT_EQ(au.port, 47803);
  EXPECT_EQ(au.host, "");
}

// The int64 case holds 30, a value that would fit in 32 bits, so it shows the reader checks the
// stored type and does not narrow. EncodableValue() is the null case.
INSTANTIATE_TEST_SUITE_P(Cases, WrongTypeTest,
                         testing::Values(WrongTypeCase{"int64", int64_t{30}},
                                         WrongTypeCase{"double", 30.0}, WrongTypeCase{"text", "30"},
                                         WrongTypeCase{"bool", true},
                                         WrongTypeCase{"null", EncodableValue()},
                                         WrongTypeCase{"list", EncodableList{int32_t{30}}}),
                         [](const testing::TestParamInfo<WrongTypeCase>& info) {
                           // The case name becomes the test's suffix, so names must stay unique
                           // and made only of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(NativeVideoArgsTest, ResolutionAndAudio) {
  ResolutionArguments r = ReadResolutionArguments(
      {{"monitor", int32_t{1}}, {"width", int32_t{1280}}, {"height", int32_t{720}}});
  EXPECT_EQ(r.monitor, 1);
  EXPECT_EQ(r.width, 1280);
  EXPECT_EQ(r.height, 720);
  AudioArguments a = ReadAudioArguments({{"host", "10.0.0.5"}, {"port", int32_t{6000}}});
  EXPECT_EQ(a.host, "10.0.0.5");
  EXPECT_EQ(a.port, 6000);
  // With no port key the audio port is 47803, distinct from the stream's 47804.
  EXPECT_EQ(ReadAudioArguments({}).port, 47803);
}

TEST(NativeVideoArgsTest, ThumbnailTakesAnyArgument) {
  // Null, an integer, a text and an empty map all give the thumbnail defaults; no argument type
  // leads to an error.
  for (const EncodableValue& v : {EncodableValue(), EncodableValue(int32_t{3}), EncodableValue("x"),
                                  EncodableValue(EncodableMap{})}) {
    ThumbnailArguments t = ReadThumbnailArguments(v);
    EXPECT_EQ(t.monitor, 0);
    EXPECT_EQ(t.maxWidth, 480);
  }
  ThumbnailArguments t =
      ReadThumbnailArguments(EncodableMap{{"monitor", int32_t{1}}, {"maxWidth", int32_t{960}}});
  EXPECT_EQ(t.monitor, 1);
  EXPECT_EQ(t.maxWidth, 960);
}

}  // namespace
}  // namespace orvan
