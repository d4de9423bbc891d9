#include "input_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input_registration.h"
#include "method_channel.h"
#include "recording_backend.h"
#include "test_app_loop.h"

namespace orvan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<uint8_t> kKeyADown = {1, 1, 0x1E, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kMoveRight = {2, 0, 0, 0, 4, 0, 0, 0};

class InputPluginTest : public ::testing::Test {
 protected:
  InputPluginTest() {
    world->monitors = {{10, {0, 0, 1920, 1080}, true}};
    RegisterInputPluginWithBackend(messenger, std::make_unique<RecordingBackend>(world));
  }
  ~InputPluginTest() override { UnregisterInputPlugin(); }

  MethodReply Call(const std::string& method, EncodableValue args = {}) {
    std::optional<MethodReply> reply;
    app.InvokeMethod(method, std::move(args), [&](MethodReply r) { reply = std::move(r); });
    EXPECT_TRUE(loop.RunUntil([&] { return reply.has_value(); }));
    return reply.value_or(MethodReply::Error("TIMEOUT", "no reply"));
  }

  std::shared_ptr<RecordingWorld> world = std::make_shared<RecordingWorld>();
  TestAppLoop loop;
  Messenger messenger{loop.Poster()};
  MethodChannel app{messenger, "orvan/input"};
};

TEST_F(InputPluginTest, AnswersEveryMethod) {
  struct Case {
    const char* method;
    EncodableValue args;
    MethodReply::Kind reply;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"inject", EncodableBytes(kKeyADown), MethodReply::Kind::kSuccess, {"key 1E down"}},
      {"inject", int32_t{5}, MethodReply::Kind::kSuccess, {}},
      {"inject", EncodableList{int32_t{1}}, MethodReply::Kind::kSuccess, {}},
      {"inject", EncodableValue(), MethodReply::Kind::kSuccess, {}},
      {"setMonitor", int32_t{0}, MethodReply::Kind::kSuccess, {}},
      {"setMonitor", int32_t{7}, MethodReply::Kind::kSuccess, {}},
      {"releaseAll", EncodableValue(), MethodReply::Kind::kSuccess, {"key 1E up"}},
      {"releaseAll", EncodableValue(), MethodReply::Kind::kSuccess, {}},
      {"move", EncodableValue(), MethodReply::Kind::kNotImplemented, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    MethodReply reply = Call(c.method, c.args);
    EXPECT_EQ(reply.kind, c.reply);
    EXPECT_TRUE(reply.value.IsNull());
    EXPECT_EQ(world->TakeCalls(), c.calls);
  }
}

TEST_F(InputPluginTest, SetMonitorWithAnotherTypeUnbinds) {
  for (EncodableValue other : {EncodableValue(int64_t{0}), EncodableValue("0"), EncodableValue()}) {
    ASSERT_TRUE(Call("setMonitor", int32_t{0}).IsSuccess());
    world->tick += 1000;  // past the confinement check interval
    Call("inject", EncodableBytes(kMoveRight));
    EXPECT_THAT(world->TakeCalls(), ElementsAre("SetCursorPos 960 540", "GetClipCursor",
                                                "ClipCursor 0 0 1920 1080", "move 4 0"));
    ASSERT_TRUE(Call("setMonitor", other).IsSuccess());
    EXPECT_THAT(world->TakeCalls(), ElementsAre("ClipCursor NULL"));
    Call("inject", EncodableBytes(kMoveRight));
    EXPECT_THAT(world->TakeCalls(), ElementsAre("move 4 0"));
  }
}

TEST_F(InputPluginTest, UnregisterReleasesAndLaterCallsAreNotImplemented) {
  Call("inject", EncodableBytes(kKeyADown));
  world->TakeCalls();
  UnregisterInputPlugin();
  EXPECT_THAT(world->TakeCalls(), ElementsAre("key 1E up"));
  EXPECT_TRUE(Call("inject", EncodableBytes(kKeyADown)).IsNotImplemented());
  EXPECT_THAT(world->TakeCalls(), IsEmpty());
  UnregisterInputPlugin();  // nothing registered: no effect
}

TEST_F(InputPluginTest, RegisteringAgainStartsFreshWithoutReleasing) {
  Call("inject", EncodableBytes(kKeyADown));
  auto second = std::make_shared<RecordingWorld>();
  RegisterInputPluginWithBackend(messenger, std::make_unique<RecordingBackend>(second));
  EXPECT_THAT(world->TakeCalls(), ElementsAre("key 1E down"));
  Call("releaseAll");
  EXPECT_THAT(second->TakeCalls(), IsEmpty()) << "the fresh state holds nothing";
  EXPECT_THAT(world->TakeCalls(), IsEmpty());
}

}  // namespace
}  // namespace orvan
