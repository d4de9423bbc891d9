// The error an app operation fails with when a native channel call fails.
#pragma once

#include <stdexcept>
#include <string>

#include "standard_codec.h"

namespace orvan {

class ChannelError : public std::runtime_error {
 public:
  ChannelError(std::string code, const std::string& message)
      : std::runtime_error(message), code_(std::move(code)) {}

  // A not-implemented answer counts as a failure too.
  static ChannelError fromReply(const std::string& method, const MethodReply& reply) {
    if (reply.IsNotImplemented()) {
      return ChannelError("NOT_IMPLEMENTED", "method not implemented: " + method);
    }
    return ChannelError(reply.code, reply.message);
  }

  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

}  // namespace orvan
