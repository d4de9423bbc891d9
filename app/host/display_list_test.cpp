/*
 * Tests the display naming and identifier rules with tables of inputs and expected outputs.
 * monitor builds a NativeMonitor from an index, a size and a label and leaves the other fields at
 * their defaults. The cases cover all-capital labels, repeated labels, valid and invalid "native:"
 * identifiers and the JSON written with and without a position.
 */
#include "display_list.h"

#include <gtest/gtest.h>

namespace orvan {
namespace {

TEST(NiceName, TidiesAllCapitalLabelsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"ACME VIEWPRO 27", "Acme Viewpro 27"},
      {"AB ULTRAWIDE X34", "AB Ultrawide X34"},
      {"Acme ViewPro", "Acme ViewPro"},
      {"DELL", "Dell"},
      {"LG", "LG"},
      {"ÉCRAN GÉANT", "Écran Géant"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(niceName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
  }
}

NativeMonitor monitor(int index, int w, int h, const char* label) {
  NativeMonitor m;
  m.index = index;
  m.width = w;
  m.height = h;
  m.label = QString::fromUtf8(label);
  return m;
}

TEST(MonitorLabel, AddsTheSizeOnlyWhenLabelsRepeat) {
  const QList<NativeMonitor> twins = {monitor(0, 2560, 1440, "ACME VIEWPRO 27"),
                                      monitor(1, 2560, 1440, "ACME VIEWPRO 27"),
                                      monitor(2, 1280, 1024, "")};
  // Both monitors share the label, so the size is added after a middle dot.
  EXPECT_EQ(monitorLabel(twins, twins[0]), QString::fromUtf8("Acme Viewpro 27 · 2560×1440"));
  // An empty label falls back to the size alone.
  EXPECT_EQ(monitorLabel(twins, twins[2]), QString::fromUtf8("1280×1024"));
  const QList<NativeMonitor> single = {twins[0]};
  EXPECT_EQ(monitorLabel(single, single[0]), QString::fromUtf8("Acme Viewpro 27"));
}

TEST(DisplayIds, ParseNativeIdentifiers) {
  // A prefix alone does not decide: "Native:1" differs in case and gives nullopt instead of
  // throwing.
  EXPECT_EQ(parseNativeDisplayId("native:0"), 0);
  EXPECT_EQ(parseNativeDisplayId("native:12"), 12);
  EXPECT_EQ(parseNativeDisplayId("screen:1:0"), std::nullopt);
  EXPECT_EQ(parseNativeDisplayId("Native:1"), std::nullopt);
  // These start with "native:" but are not plain decimal integers, so each one must throw instead
  // of returning nullopt.
  for (const char* bad : {"native:", "native:x", "native:1.5", "native: 1", "native:+1",
                          "native:99999999999"}) {
    EXPECT_THROW(parseNativeDisplayId(bad), std::runtime_error) << bad;
  }
  EXPECT_EQ(nativeDisplayId(3), "native:3");
}

TEST(DisplayInfo, WritesPositionOnlyWhenComplete) {
  // The optional members are given as plain ints; all four present means the position is written.
  DisplayInfo info{"native:0", "Main", true, 0, 0, 1920, 1080};
  EXPECT_EQ(info.toJson().toJson(),
            R"({"id":"native:0","name":"Main","primary":true,"x":0,"y":0,"width":1920,"height":1080})");
  DisplayInfo screen{"screen:7", "Screen 1", false, {}, {}, {}, {}};
  EXPECT_EQ(screen.toJson().toJson(), R"({"id":"screen:7","name":"Screen 1","primary":false})");
}

}  // namespace
}  // namespace orvan
