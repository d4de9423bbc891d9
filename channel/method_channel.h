// Named method channels over the messenger: calls with a method name and an argument value,
// answered exactly once with success, an error (code and message) or not-implemented.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "encodable_value.h"
#include "messenger.h"
#include "standard_codec.h"

namespace orvan {

// Error code of a reply made for a handler that threw instead of answering.
inline constexpr const char* kHandlerExceptionCode = "EXCEPTION";

namespace detail {
// The one reply of one call, shared by its MethodResult and the channel's dispatcher.
class ReplyOnce {
 public:
  explicit ReplyOnce(BinaryReply reply) : reply_(std::move(reply)) {}
  // Sends the reply unless one was sent already; tells whether this call sent it.
  bool TryAnswer(const MethodReply& reply);
  bool Answered();

 private:
  std::mutex mutex_;  // guards answered_
  bool answered_ = false;
  BinaryReply reply_;
};
}  // namespace detail

class MethodResult {
 public:
  explicit MethodResult(std::shared_ptr<detail::ReplyOnce> reply);
  // A result dropped without an answer answers not-implemented, except while an exception
  // unwinds through the handler: then the channel answers with the exception's error.
  ~MethodResult();

  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void Success(EncodableValue value = {});
  void Error(const std::string& code, const std::string& message, EncodableValue details = {});
  void NotImplemented();

 private:
  void Answer(const MethodReply& reply);

  std::shared_ptr<detail::ReplyOnce> reply_;
  int uncaught_at_start_;
};

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

class MethodChannel;

// `co_await channel.invokeMethod(name, args)` gives the MethodReply. The awaiting coroutine
// is resumed from a task posted to the app thread, never inside the caller's own stack.
class MethodCallAwaiter {
 public:
  MethodCallAwaiter(MethodChannel* channel, std::string method, EncodableValue arguments);

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle);
  MethodReply await_resume() { return std::move(state_->reply); }

 private:
  struct State {
    std::string method;
    EncodableValue arguments;
    MethodReply reply;
  };
  MethodChannel* channel_;
  std::shared_ptr<State> state_;
};

class MethodChannel {
 public:
  MethodChannel(Messenger& messenger, std::string name);
  // Removes the handler this channel installed, if any.
  ~MethodChannel();

  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }

  // Handles calls on the channel's executor thread. Malformed calls are answered with a
  // "CODEC" error before reaching the handler; a handler that throws is answered with an
  // "EXCEPTION" error carrying the exception's text.
  void SetMethodCallHandler(MethodCallHandler handler);

  void InvokeMethod(const std::string& method, EncodableValue arguments,
                    std::function<void(MethodReply)> on_reply);

  MethodCallAwaiter invokeMethod(std::string method, EncodableValue arguments = {}) {
    return MethodCallAwaiter(this, std::move(method), std::move(arguments));
  }

 private:
  Messenger& messenger_;
  std::string name_;
  bool has_handler_ = false;
};

}  // namespace orvan
