// Channel bytes from the other side must decode to a value or an error, never crash, and a
// decoded value must survive another encode and decode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvan::EncodableValue value;
  std::string error;
  if (orvan::StandardCodec::DecodeValue(data, size, value, error)) {
    orvan::EncodableBytes again = orvan::StandardCodec::EncodeValue(value);
    orvan::EncodableValue back;
    // Compared as bytes: a NaN is not equal to itself.
    if (!orvan::StandardCodec::DecodeValue(again.data(), again.size(), back, error) ||
        orvan::StandardCodec::EncodeValue(back) != again) {
      std::abort();
    }
  }
  orvan::MethodCall call;
  orvan::StandardCodec::DecodeMethodCall(data, size, call, error);
  orvan::StandardCodec::DecodeReply(data, size);
  return 0;
}
