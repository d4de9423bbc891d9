/*
 * Adapts named method calls to the byte messenger. On the handling side each message is decoded
 * into a MethodCall, and a shared ReplyOnce lets the MethodResult, the decode-error path and the
 * exception handlers race to answer, with the first one winning. On the calling side InvokeMethod
 * encodes the call and decodes the reply bytes, and MethodCallAwaiter wraps it so a coroutine
 * resumes with the reply.
 */
#include "method_channel.h"

#include <cassert>
#include <exception>

namespace orvan {

namespace detail {
// The flag is set under the lock and the reply is sent outside it. The first caller sends; every
// later call returns false and sends nothing.
bool ReplyOnce::TryAnswer(const MethodReply& reply) {
  {
    std::lock_guard lock(mutex_);
    if (answered_) return false;
    answered_ = true;
  }
  reply_(StandardCodec::EncodeReply(reply));
  return true;
}

bool ReplyOnce::Answered() {
  std::lock_guard lock(mutex_);
  return answered_;
}
}  // namespace detail

MethodResult::MethodResult(std::shared_ptr<detail::ReplyOnce> reply)
    : reply_(std::move(reply)), uncaught_at_start_(std::uncaught_exceptions()) {}

// The count is compared with its value at construction. For example, a result made with 0 uncaught
// exceptions and destroyed with 1 is being unwound, so it stays silent and the channel's catch
// block answers. After a normal answer, this TryAnswer returns false and nothing more is sent.
MethodResult::~MethodResult() {
  if (std::uncaught_exceptions() > uncaught_at_start_) return;
  reply_->TryAnswer(MethodReply::NotImplemented());
}

void MethodResult::Success(EncodableValue value) {
  Answer(MethodReply::Success(std::move(value)));
}

void MethodResult::Error(const std::string& code, const std::string& message,
                         EncodableValue details) {
  Answer(MethodReply::Error(code, message, std::move(details)));
}

void MethodResult::NotImplemented() { Answer(MethodReply::NotImplemented()); }

void MethodResult::Answer(const MethodReply& reply) {
  [[maybe_unused]] bool first = reply_->TryAnswer(reply);
  // Only builds with assertions catch a second answer; otherwise TryAnswer quietly drops it.
  assert(first && "a method call was answered twice");
}

MethodCallAwaiter::MethodCallAwaiter(MethodChannel* channel, std::string method,
                                     EncodableValue arguments)
    : channel_(channel),
      state_(std::make_shared<State>(State{std::move(method), std::move(arguments), {}})) {}

// The callback holds the shared State, so the reply survives until await_resume. The coroutine
// resumes inside that callback, which runs on the app thread.
void MethodCallAwaiter::await_suspend(std::coroutine_handle<> handle) {
  std::shared_ptr<State> state = state_;
  channel_->InvokeMethod(state->method, std::move(state->arguments),
                         [state, handle](MethodReply reply) {
                           state->reply = std::move(reply);
                           handle.resume();
                         });
}

MethodChannel::MethodChannel(Messenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  // Only removes a handler if this channel set one.
  if (has_handler_) messenger_.SetHandler(name_, nullptr);
}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) {
  has_handler_ = static_cast<bool>(handler);
  if (!handler) {
    messenger_.SetHandler(name_, nullptr);
    return;
  }
  messenger_.SetHandler(name_, [handler = std::move(handler)](const EncodableBytes& message,
                                                              BinaryReply reply) {
    // The ReplyOnce is shared, so the MethodResult and the catch blocks below all answer through
    // the same one-time reply.
    auto once = std::make_shared<detail::ReplyOnce>(std::move(reply));
    MethodCall call;
    std::string error;
    if (!StandardCodec::DecodeMethodCall(message.data(), message.size(), call, error)) {
      // A call that cannot be decoded never reaches the handler.
      once->TryAnswer(MethodReply::Error(kCodecErrorCode, "malformed method call: " + error));
      return;
    }
    try {
      // If the handler drops the result before throwing, not-implemented has already been sent,
      // and the catch's TryAnswer then sends nothing.
      handler(call, std::make_unique<MethodResult>(once));
    } catch (const std::exception& e) {
      once->TryAnswer(MethodReply::Error(kHandlerExceptionCode, e.what()));
    } catch (...) {
      once->TryAnswer(MethodReply::Error(kHandlerExceptionCode, "unknown exception"));
    }
  });
}

void MethodChannel::InvokeMethod(const std::string& method, EncodableValue arguments,
                                 std::function<void(MethodReply)> on_reply) {
  EncodableBytes message = StandardCodec::EncodeMethodCall({method, std::move(arguments)});
  messenger_.Send(name_, std::move(message),
                  [on_reply = std::move(on_reply)](EncodableBytes reply) {
                    // The reply bytes are decoded on the app thread before `on_reply` sees them.
                    if (on_reply) on_reply(StandardCodec::DecodeReply(reply.data(), reply.size()));
                  });
}

}  // namespace orvan
