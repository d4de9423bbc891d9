// Pieces of the input channel's registration that tests and the platform factories share.
#pragma once

#include <memory>

#include "input_backend.h"
#include "messenger.h"

namespace orvan {

inline constexpr char kInputChannelName[] = "orvan/input";

// The backend of this platform (SendInput on Windows, XTest on Linux).
std::unique_ptr<InputBackend> CreatePlatformInputBackend();

// RegisterInputPlugin with a given backend.
void RegisterInputPluginWithBackend(Messenger& messenger, std::unique_ptr<InputBackend> backend);

}  // namespace orvan
