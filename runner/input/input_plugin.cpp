#include "input_plugin.h"

#include <mutex>

#include "input_injector.h"
#include "input_registration.h"
#include "method_channel.h"

namespace orvan {
namespace {

// The injector and what guards it: calls arrive on the channel's executor thread, the final
// release comes from the thread that unregisters.
struct InjectorBox {
  explicit InjectorBox(std::unique_ptr<InputBackend> backend) : injector(std::move(backend)) {}
  std::mutex mutex;  // guards injector and closed
  InputInjector injector;
  bool closed = false;  // unregistered: late calls change nothing
};

struct Registration {
  std::shared_ptr<InjectorBox> box;
  std::unique_ptr<MethodChannel> channel;
};

std::mutex registration_mutex;
std::unique_ptr<Registration> registration;  // guarded by registration_mutex

void HandleCall(InjectorBox& box, const MethodCall& call, MethodResult& result) {
  const std::string& method = call.method;
  if (method != "inject" && method != "setMonitor" && method != "releaseAll") {
    result.NotImplemented();
    return;
  }
  {
    std::lock_guard lock(box.mutex);
    if (box.closed) {
      // Removed while this call was queued: nothing may be pressed after the final release.
    } else if (method == "inject") {
      if (const auto* bytes = call.arguments.Get<EncodableBytes>()) {
        box.injector.Inject(bytes->data(), bytes->size());
      }
    } else if (method == "setMonitor") {
      const auto* index = call.arguments.Get<int32_t>();
      box.injector.SetMonitor(index != nullptr ? *index : -1);
    } else {
      box.injector.ReleaseAll();
    }
  }
  result.Success();
}

}  // namespace

void RegisterInputPluginWithBackend(Messenger& messenger, std::unique_ptr<InputBackend> backend) {
  std::lock_guard lock(registration_mutex);
  // The old channel goes first: its destruction removes the handler of the channel's name.
  registration.reset();
  auto fresh = std::make_unique<Registration>();
  fresh->box = std::make_shared<InjectorBox>(std::move(backend));
  fresh->channel = std::make_unique<MethodChannel>(messenger, kInputChannelName);
  fresh->channel->SetMethodCallHandler(
      [box = fresh->box](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        HandleCall(*box, call, *result);
      });
  registration = std::move(fresh);
}

void RegisterInputPlugin(Messenger& messenger) {
  RegisterInputPluginWithBackend(messenger, CreatePlatformInputBackend());
}

void UnregisterInputPlugin() {
  std::unique_ptr<Registration> old;
  {
    std::lock_guard lock(registration_mutex);
    old = std::move(registration);
  }
  if (!old) return;
  old->channel.reset();  // no new call reaches the injector
  std::lock_guard lock(old->box->mutex);
  old->box->injector.ReleaseAll();
  old->box->closed = true;
}

}  // namespace orvan
