// The tagged binary encoding shared by both sides of every method channel.
//
// A value is one tag byte followed by its payload, little-endian:
//   0 null | 1 true | 2 false | 3 int32 | 4 int64 | 6 double (IEEE 754)
//   7 text (size, UTF-8 bytes) | 8 bytes (size, bytes) | 12 list (size, values)
//   13 map (size, then text key and value per entry)
// Sizes take one byte below 254; 254 is followed by a 16-bit size, 255 by a 32-bit size.
// A method call is the method name (a text value) followed by the argument value.
// A reply envelope is empty (not implemented), 0 + value (success) or
// 1 + code text + message text + details value (error).
//
// Decoding never trusts the input: every size is checked against the bytes left, text must
// be valid UTF-8, map keys must be texts, nesting is limited, and trailing bytes are an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "encodable_value.h"

namespace orvan {

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

struct MethodReply {
  enum class Kind { kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNotImplemented;
  EncodableValue value;  // success value, or error details
  std::string code;
  std::string message;

  static MethodReply Success(EncodableValue value = {}) {
    return {Kind::kSuccess, std::move(value), {}, {}};
  }
  static MethodReply Error(std::string code, std::string message, EncodableValue details = {}) {
    return {Kind::kError, std::move(details), std::move(code), std::move(message)};
  }
  static MethodReply NotImplemented() { return {}; }

  bool IsSuccess() const { return kind == Kind::kSuccess; }
  bool IsError() const { return kind == Kind::kError; }
  bool IsNotImplemented() const { return kind == Kind::kNotImplemented; }
};

// Error code of a reply whose bytes could not be decoded.
inline constexpr const char* kCodecErrorCode = "CODEC";

class StandardCodec {
 public:
  static constexpr int kMaxDepth = 64;

  static EncodableBytes EncodeValue(const EncodableValue& value);
  static bool DecodeValue(const uint8_t* data, size_t size, EncodableValue& out,
                          std::string& error);

  static EncodableBytes EncodeMethodCall(const MethodCall& call);
  static bool DecodeMethodCall(const uint8_t* data, size_t size, MethodCall& out,
                               std::string& error);

  static EncodableBytes EncodeReply(const MethodReply& reply);
  // A malformed envelope decodes to an error reply with code kCodecErrorCode.
  static MethodReply DecodeReply(const uint8_t* data, size_t size);
};

}  // namespace orvan
