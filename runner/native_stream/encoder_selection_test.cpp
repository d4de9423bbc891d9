/*
 * Tests the encoder choice with tables of cases. EncoderOrder is compared with the expected
 * Windows and Linux orders for each value of the variable. ChooseEncoder runs against a factory
 * that builds scripted encoders from each case's map. Every scripted encoder appends its name to a
 * shared list when Init runs, so a case can check which encoders were tried and in what order,
 * along with the chosen name and the joined error.
 */
#include "encoder_selection.h"

#include <gtest/gtest.h>

#include <map>

namespace orvan {
namespace {

using Names = std::vector<std::string>;

// The match is exact and case-sensitive: "MF", "nvenc" and the empty string all give the default
// order, and "x264" changes only the Linux order.
TEST(EncoderOrder, FollowsOrvanEncoder) {
  struct Case {
    const char* value;  // null: unset
    Names windows;
    Names linuxOrder;
  };
  const Case cases[] = {
      {nullptr, {"nvenc", "mf"}, {"nvenc", "vaapi", "x264"}},
      {"mf", {"mf"}, {"vaapi", "x264"}},
      {"MF", {"nvenc", "mf"}, {"nvenc", "vaapi", "x264"}},
      {"nvenc", {"nvenc", "mf"}, {"nvenc", "vaapi", "x264"}},
      {"", {"nvenc", "mf"}, {"nvenc", "vaapi", "x264"}},
      {"x264", {"nvenc", "mf"}, {"x264"}},
  };
  for (const Case& c : cases) {
    // A failing expectation prints the case's value, with null shown as "(unset)".
    const std::string shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(EncoderOrder(c.value, true), c.windows) << shown;
    EXPECT_EQ(EncoderOrder(c.value, false), c.linuxOrder) << shown;
  }
}

// An encoder whose Init succeeds or fails with a given reason.
class ScriptedEncoder : public VideoEncoder {
 public:
  // The tried list is held by reference, so it must outlive the encoder; each case makes a fresh
  // one.
  ScriptedEncoder(std::string name, std::optional<std::string> failure, Names& tried)
      : name_(std::move(name)), failure_(std::move(failure)), tried_(tried) {}
  bool Init(ID3D11Device*, const EncoderConfig&, std::string& error) override {
    tried_.push_back(name_);
    if (failure_) error = *failure_;
    // No failure reason means Init succeeds; an empty reason still fails, with nothing added to
    // the error.
    return !failure_;
  }
  bool Encode(const Nv12Frame&, bool, std::vector<uint8_t>&, bool&) override { return false; }
  bool DrainOutput(std::vector<uint8_t>&, bool&) override { return false; }
  void SetBitrate(int32_t) override {}
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  std::optional<std::string> failure_;
  Names& tried_;
};

TEST(ChooseEncoder, TakesTheFirstThatOpensAndJoinsTheReasons) {
  struct Case {
    const char* what;
    Names order;
    // When a name is missing from the map, the factory returns nullptr, as the platform factory
    // does for an unknown name.
    std::map<std::string, std::optional<std::string>> failures;  // absent: not made at all
    std::string chosen;                                          // empty: none
    std::string error;
    Names tried;
  };
  const Case cases[] = {
      {"first opens", {"nvenc", "mf"}, {{"nvenc", {}}, {"mf", {}}}, "nvenc", "", {"nvenc"}},
      {"falls through, first reason not reported",
       {"nvenc", "mf"},
       {{"nvenc", "no NVIDIA driver"}, {"mf", {}}},
       "mf",
       "",
       {"nvenc", "mf"}},
      {"both fail, NVENC first",
       {"nvenc", "mf"},
       {{"nvenc", "no NVIDIA driver"}, {"mf", "no hardware MFT"}},
       "",
       "no NVIDIA driver; no hardware MFT",
       {"nvenc", "mf"}},
      {"only mf", {"mf"}, {{"mf", "no hardware MFT"}}, "", "no hardware MFT", {"mf"}},
      {"empty first reason",
       {"nvenc", "mf"},
       {{"nvenc", ""}, {"mf", "B"}},
       "",
       "B",
       {"nvenc", "mf"}},
      {"encoder that cannot be made",
       {"nvenc", "mf"},
       {{"mf", "B"}},
       "",
       "nvenc encoder not available; B",
       {"mf"}},
  };
  for (const Case& c : cases) {
    Names tried;
    EncoderFactory factory = [&](const std::string& name) -> std::unique_ptr<VideoEncoder> {
      auto found = c.failures.find(name);
      if (found == c.failures.end()) return nullptr;
      return std::make_unique<ScriptedEncoder>(name, found->second, tried);
    };
    std::unique_ptr<VideoEncoder> encoder;
    std::string error;
    // A null device and a default config are enough, because the scripted encoders ignore both.
    const bool chosen = ChooseEncoder(c.order, factory, nullptr, {}, encoder, error);
    EXPECT_EQ(chosen, !c.chosen.empty()) << c.what;
    EXPECT_EQ(encoder ? encoder->Name() : "", c.chosen) << c.what;
    // The error is compared only when nothing was chosen; after a success its contents are not
    // checked.
    if (!chosen) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    // In the "cannot be made" case the list holds only "mf", because nvenc was never built and so
    // never reached Init.
    EXPECT_EQ(tried, c.tried) << c.what;
  }
}

}  // namespace
}  // namespace orvan
