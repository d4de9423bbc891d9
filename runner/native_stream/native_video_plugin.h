// The "orvan/native_video" channel: the one door from the app side into the native video
// pipeline (availability, monitors, thumbnails, display modes, the native stream and the raw
// audio stream). Its handler runs on the channel's own executor thread.
#pragma once

#include "messenger.h"

namespace orvan {

// Puts every monitor an earlier run left in a changed mode back to its saved mode, then
// creates the channel and installs its handler. A second registration replaces the first.
void RegisterNativeVideoPlugin(Messenger& messenger);

// Stops the native stream, restores every monitor the channel changed, stops the audio
// stream, then removes the handler and the channel.
void UnregisterNativeVideoPlugin();

}  // namespace orvan
