// Input records from the TV's TCP stream: any bytes are handled record by record without
// crashing, and a release afterwards leaves nothing held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "input_injector.h"
#include "recording_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto world = std::make_shared<orvan::RecordingWorld>();
  world->monitors = {{1, {0, 0, 1920, 1080}, true}, {2, {1920, 0, 4480, 1440}, false}};
  orvan::InputInjector injector(std::make_unique<orvan::RecordingBackend>(world));
  if (size > 0) {
    injector.SetMonitor(static_cast<int8_t>(data[0]) % 3);
    ++data;
    --size;
  }
  injector.Inject(data, size);
  injector.ReleaseAll();
  if (!injector.state().pressed_keys.empty() || injector.state().pressed_buttons != 0) {
    std::abort();
  }
  return 0;
}
