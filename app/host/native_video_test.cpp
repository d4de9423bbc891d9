/*
 * Checks NativeMonitor::fromValue against well-formed maps, where optional members fall back to
 * defaults and extra members are ignored, and against malformed values, each of which must throw
 * ChannelError.
 */
#include "native_video.h"

#include <gtest/gtest.h>

#include "channel_error.h"

namespace orvan {
namespace {

TEST(NativeMonitor, ReadsRequiredAndOptionalMembers) {
  NativeMonitor plain = NativeMonitor::fromValue(EncodableMap{
      {"index", int32_t{1}}, {"width", 1280}, {"height", 720}, {"primary", false}});
  EXPECT_EQ(plain.index, 1);
  EXPECT_EQ(plain.left, 0);
  EXPECT_EQ(plain.top, 0);
  EXPECT_TRUE(plain.label.isEmpty());

  // The extra "name" member must be accepted and ignored.
  NativeMonitor full = NativeMonitor::fromValue(
      EncodableMap{{"index", 0}, {"width", 2560}, {"height", 1440}, {"primary", true},
                   {"left", -2560}, {"top", 10}, {"label", "Acme"}, {"name", "DP-1"}});
  EXPECT_EQ(full.left, -2560);
  EXPECT_EQ(full.label, "Acme");
}

TEST(NativeMonitor, RejectsMissingOrMistypedRequiredMembers) {
  // One fault per entry: "index" missing, "index" as int64, "width" as double, "primary" as an
  // integer, and a value that is not a map.
  const EncodableValue bad[] = {
      EncodableMap{{"width", 1}, {"height", 1}, {"primary", true}},
      EncodableMap{{"index", int64_t{0}}, {"width", 1}, {"height", 1}, {"primary", true}},
      EncodableMap{{"index", 0}, {"width", 1.0}, {"height", 1}, {"primary", true}},
      EncodableMap{{"index", 0}, {"width", 1}, {"height", 1}, {"primary", 1}},
      EncodableValue("not a map"),
  };
  for (const auto& value : bad) EXPECT_THROW(NativeMonitor::fromValue(value), ChannelError);
}

}  // namespace
}  // namespace orvan
