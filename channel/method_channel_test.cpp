/*
 * Exercises MethodChannel end to end over one Messenger whose callbacks are posted to a
 * TestAppLoop that the test thread pumps. Each test pairs a native-side channel holding a handler
 * with an app-side channel on the same name that invokes methods. Call sends one invocation and
 * pumps until its reply callback fires. The tests cover the three reply kinds, missing handlers,
 * handler exceptions, ordering and threading, isolation between channels, undecodable call bytes
 * and awaiting a call from a coroutine.
 */
#include "method_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <coroutine>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_app_loop.h"

namespace orvan {
namespace {

class MethodChannelTest : public ::testing::Test {
 protected:
  TestAppLoop loop;
  // The Messenger posts through the loop, so reply callbacks run on the test thread and only while
  // it is inside RunUntil.
  Messenger messenger{loop.Poster()};
  MethodChannel native{messenger, "test/native"};
  MethodChannel app{messenger, "test/native"};

  MethodReply Call(const std::string& method, EncodableValue args = {}) {
    std::optional<MethodReply> reply;
    app.InvokeMethod(method, std::move(args), [&](MethodReply r) { reply = std::move(r); });
    // RunUntil gives up after its ten-second default; the EXPECT records that, and a TIMEOUT error
    // reply is returned so the assertions that follow fail rather than reading an empty optional.
    EXPECT_TRUE(loop.RunUntil([&] { return reply.has_value(); }));
    return reply.value_or(MethodReply::Error("TIMEOUT", "no reply"));
  }
};

TEST_F(MethodChannelTest, AnswersSuccessErrorAndNotImplemented) {
  native.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "echo") {
      result->Success(call.arguments);
    } else if (call.method == "fail") {
      result->Error("ARGS", "map expected");
    } else if (call.method == "silent") {
      // returns without answering
    } else {
      result->NotImplemented();
    }
  });
  MethodReply echo = Call("echo", EncodableMap{{"n", int32_t{4}}});
  ASSERT_TRUE(echo.IsSuccess());
  EXPECT_EQ(echo.value, EncodableValue(EncodableMap{{"n", int32_t{4}}}));
  MethodReply fail = Call("fail");
  ASSERT_TRUE(fail.IsError());
  EXPECT_EQ(fail.code, "ARGS");
  EXPECT_EQ(fail.message, "map expected");
  // The "silent" handler drops its MethodResult unanswered; the test requires the caller to still
  // receive a not-implemented reply instead of waiting forever.
  EXPECT_TRUE(Call("silent").IsNotImplemented());
  EXPECT_TRUE(Call("other").IsNotImplemented());
}

TEST_F(MethodChannelTest, ChannelWithoutHandlerAnswersNotImplemented) {
  // No handler is set on native in this test, and a name that no channel registered must behave
  // the same way.
  EXPECT_TRUE(Call("anything").IsNotImplemented());
  MethodChannel nobody(messenger, "test/nobody");
  std::optional<MethodReply> reply;
  nobody.InvokeMethod("x", {}, [&](MethodReply r) { reply = std::move(r); });
  ASSERT_TRUE(loop.RunUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->IsNotImplemented());
}

TEST_F(MethodChannelTest, HandlerExceptionBecomesErrorReply) {
  native.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult>) {
    throw std::runtime_error("capture device lost");
  });
  MethodReply reply = Call("start");
  ASSERT_TRUE(reply.IsError());
  EXPECT_EQ(reply.code, kHandlerExceptionCode);
  EXPECT_EQ(reply.message, "capture device lost");
}

TEST_F(MethodChannelTest, KeepsOrderOverThousandCallsOnOneExecutorThread) {
  std::vector<int32_t> handled;
  std::atomic<int> threads_seen{0};
  std::thread::id handler_thread;
  native.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    // handler_thread starts as a default id, so the first call counts one thread, and any later
    // change of thread would push threads_seen above 1.
    if (handler_thread != std::this_thread::get_id()) {
      handler_thread = std::this_thread::get_id();
      ++threads_seen;
    }
    handled.push_back(*call.arguments.Get<int32_t>());
    result->Success(call.arguments);
  });
  std::vector<int32_t> replies;
  for (int32_t i = 0; i < 1000; ++i) {
    app.InvokeMethod("n", i, [&](MethodReply r) { replies.push_back(*r.value.Get<int32_t>()); });
  }
  ASSERT_TRUE(loop.RunUntil([&] { return replies.size() == 1000; }));
  for (int32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(replies[i], i);
    ASSERT_EQ(handled[i], i);
  }
  EXPECT_EQ(threads_seen.load(), 1);
  EXPECT_NE(handler_thread, std::this_thread::get_id());
}

TEST_F(MethodChannelTest, SlowChannelDoesNotDelayAnother) {
  std::atomic<bool> release{false};
  native.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    while (!release) std::this_thread::yield();
    result->Success();
  });
  MethodChannel fast_native(messenger, "test/fast");
  fast_native.SetMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->Success(true); });
  MethodChannel fast_app(messenger, "test/fast");
  bool slow_done = false;
  app.InvokeMethod("slow", {}, [&](MethodReply) { slow_done = true; });
  std::optional<MethodReply> fast;
  fast_app.InvokeMethod("quick", {}, [&](MethodReply r) { fast = std::move(r); });
  ASSERT_TRUE(loop.RunUntil([&] { return fast.has_value(); }));
  EXPECT_FALSE(slow_done);
  release = true;
  EXPECT_TRUE(loop.RunUntil([&] { return slow_done; }));
}

TEST_F(MethodChannelTest, MalformedCallBytesAreAnsweredWithCodecError) {
  native.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->Success();
  });
  std::optional<MethodReply> reply;
  // These raw bytes skip the codec: tag 7 announces a 9-byte text but only one byte follows.
  // Decoding the call fails, and the reply must carry the codec error code.
  messenger.Send("test/native", EncodableBytes{7, 9, 'x'}, [&](EncodableBytes bytes) {
    reply = StandardCodec::DecodeReply(bytes.data(), bytes.size());
  });
  ASSERT_TRUE(loop.RunUntil([&] { return reply.has_value(); }));
  ASSERT_TRUE(reply->IsError());
  EXPECT_EQ(reply->code, kCodecErrorCode);
}

// A bare coroutine type, enough to show that a call can be awaited.
struct Detached {
  // suspend_never at both ends makes the coroutine run eagerly up to its first co_await and free
  // its own frame at the end, so no handle needs keeping.
  struct promise_type {
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

TEST_F(MethodChannelTest, CallsCanBeAwaited) {
  native.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    // The handler answers with the length of the method name, so "ab" yields 2 and "abcd" yields
    // 4.
    result->Success(static_cast<int32_t>(call.method.size()));
  });
  std::vector<int32_t> got;
  auto run = [&]() -> Detached {
    MethodReply a = co_await app.invokeMethod("ab");
    got.push_back(*a.value.Get<int32_t>());
    MethodReply b = co_await app.invokeMethod("abcd", EncodableMap{});
    got.push_back(*b.value.Get<int32_t>());
  };
  run();
  // run() returns once the first co_await suspends. Resumption comes only from tasks that the loop
  // runs.
  EXPECT_TRUE(got.empty());  // never resumed inside the caller's stack
  ASSERT_TRUE(loop.RunUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<int32_t>{2, 4}));
}

}  // namespace
}  // namespace orvan
