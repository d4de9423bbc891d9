/*
 * Checks StandardCodec with round trips and hand-built bytes: every kind and size form decodes
 * back equal and integer widths survive. Malformed values, calls and envelopes are refused with an
 * error, nesting past kMaxDepth fails, and calls and replies of each kind round-trip.
 */
#include "standard_codec.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvan {
namespace {

// On a failed decode this reports the decoder's message and returns a null value, so the caller's
// comparison fails too.
EncodableValue RoundTrip(const EncodableValue& value) {
  EncodableBytes bytes = StandardCodec::EncodeValue(value);
  EncodableValue decoded;
  std::string error;
  EXPECT_TRUE(StandardCodec::DecodeValue(bytes.data(), bytes.size(), decoded, error)) << error;
  return decoded;
}

TEST(StandardCodec, RoundTripsEveryKind) {
  const EncodableValue cases[] = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(false),
      EncodableValue(int32_t{-7}),
      EncodableValue(std::numeric_limits<int32_t>::min()),
      EncodableValue(int64_t{1} << 40),
      EncodableValue(int64_t{5}),  // small 64-bit value stays 64-bit
      EncodableValue(3.25),
      EncodableValue(std::string()),
      EncodableValue("Grüße · 2560×1440"),
      EncodableValue(std::string(300, 'x')),     // 16-bit size
      EncodableValue(std::string(70000, 'y')),   // 32-bit size
      EncodableValue(EncodableBytes{0, 255, 7}),
      EncodableValue(EncodableList{1, "two", EncodableList{3.0}}),
      EncodableValue(EncodableMap{{"index", int32_t{0}},
                                  {"jpeg", EncodableBytes(2000, 9)},
                                  {"nested", EncodableMap{{"k", EncodableValue()}}}}),
  };
  for (const auto& value : cases) {
    EXPECT_EQ(RoundTrip(value), value) << "kind " << value.index();
  }
}

TEST(StandardCodec, KeepsIntegerWidths) {
  EncodableValue wide = RoundTrip(EncodableValue(int64_t{60}));
  // An int64 of 60 fits in 32 bits but still comes back as int64.
  EXPECT_EQ(wide.Get<int32_t>(), nullptr);
  ASSERT_NE(wide.Get<int64_t>(), nullptr);
  EXPECT_EQ(*wide.Get<int64_t>(), 60);
  EncodableMap map{{"fps", int64_t{30}}, {"monitor", int32_t{2}}};
  EXPECT_FALSE(MapInt32(map, "fps").has_value());
  EXPECT_EQ(MapInt64(map, "fps"), 30);
  EXPECT_EQ(MapInt32(map, "monitor"), 2);
  EXPECT_FALSE(MapInt32(map, "missing").has_value());
}

struct Malformed {
  const char* name;
  EncodableBytes bytes;
};

TEST(StandardCodec, RejectsMalformedInput) {
  // {7, 254, 1} announces a 16-bit size with one byte after it; {12, 200, 0} claims 200 items with
  // one byte left; {0, 0} is a null followed by a stray byte.
  const Malformed cases[] = {
      {"empty", {}},
      {"unknown tag", {99}},
      {"int32 cut short", {3, 1, 2}},
      {"int64 cut short", {4, 1, 2, 3, 4, 5, 6, 7}},
      {"double cut short", {6, 0}},
      {"text longer than data", {7, 5, 'a', 'b'}},
      {"16-bit size cut short", {7, 254, 1}},
      {"32-bit size huge", {8, 255, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"invalid UTF-8", {7, 2, 0xC3, 0x28}},
      {"overlong UTF-8", {7, 2, 0xC0, 0xAF}},
      {"UTF-16 surrogate", {7, 3, 0xED, 0xA0, 0x80}},
      {"list count beyond data", {12, 200, 0}},
      {"map key not text", {13, 1, 3, 1, 0, 0, 0, 0}},
      {"map missing value", {13, 1, 7, 1, 'k'}},
      {"duplicate key", {13, 2, 7, 1, 'k', 0, 7, 1, 'k', 0}},
      {"trailing bytes", {0, 0}},
  };
  for (const auto& c : cases) {
    EncodableValue out;
    std::string error;
    EXPECT_FALSE(StandardCodec::DecodeValue(c.bytes.data(), c.bytes.size(), out, error))
        << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(StandardCodec, RejectsNestingBeyondLimit) {
  // Lists of one list each, deeper than the limit.
  EncodableBytes bytes;
  // kMaxDepth + 2 nested lists put the innermost list at depth kMaxDepth + 1, one past what Value
  // accepts; the final null is its item.
  for (int i = 0; i < StandardCodec::kMaxDepth + 2; ++i) {
    bytes.push_back(12);
    bytes.push_back(1);
  }
  bytes.push_back(0);
  EncodableValue out;
  std::string error;
  EXPECT_FALSE(StandardCodec::DecodeValue(bytes.data(), bytes.size(), out, error));
  // Only the first failure message is kept, so the error names nesting.
  EXPECT_NE(error.find("nesting"), std::string::npos) << error;
}

TEST(StandardCodec, MethodCallsAndReplies) {
  MethodCall call{"start", EncodableMap{{"monitor", int32_t{1}}, {"host", "10.0.0.5"}}};
  EncodableBytes bytes = StandardCodec::EncodeMethodCall(call);
  MethodCall decoded;
  std::string error;
  ASSERT_TRUE(StandardCodec::DecodeMethodCall(bytes.data(), bytes.size(), decoded, error));
  EXPECT_EQ(decoded.method, "start");
  EXPECT_EQ(decoded.arguments, call.arguments);

  const MethodReply replies[] = {
      MethodReply::Success(EncodableMap{{"width", int32_t{1920}}}),
      MethodReply::Success(),
      MethodReply::Error("NATIVE_VIDEO", "no such monitor"),
      MethodReply::NotImplemented(),
  };
  for (const auto& reply : replies) {
    EncodableBytes encoded = StandardCodec::EncodeReply(reply);
    MethodReply back = StandardCodec::DecodeReply(encoded.data(), encoded.size());
    // Success() with no value round-trips as a null value, and NotImplemented as an empty
    // envelope.
    EXPECT_EQ(back.kind, reply.kind);
    EXPECT_EQ(back.value, reply.value);
    EXPECT_EQ(back.code, reply.code);
    EXPECT_EQ(back.message, reply.message);
  }
}

TEST(StandardCodec, MalformedEnvelopesBecomeErrors) {
  // {2} is an unknown kind, {0} is a success missing its value, {0,0,0} has a trailing byte,
  // {1,7,1,'X'} has no message text, and {7,1,'a'} lacks the envelope byte.
  const EncodableBytes cases[] = {{2}, {0}, {0, 0, 0}, {1, 7, 1, 'X'}, {7, 1, 'a'}};
  for (const auto& bytes : cases) {
    MethodReply reply = StandardCodec::DecodeReply(bytes.data(), bytes.size());
    EXPECT_TRUE(reply.IsError());
    EXPECT_EQ(reply.code, kCodecErrorCode);
  }
  MethodCall call;
  std::string error;
  // An int32 sits where the method-name text must come first.
  const EncodableBytes not_a_call{3, 1, 0, 0, 0, 0};
  EXPECT_FALSE(StandardCodec::DecodeMethodCall(not_a_call.data(), not_a_call.size(), call, error));
}

}  // namespace
}  // namespace orvan
