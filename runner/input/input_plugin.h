// The "orvan/input" channel: injects the TV's keyboard and mouse records into this machine.
//
//   "inject"     byte list of 8-byte records -> success (any other argument: nothing happens)
//   "setMonitor" int32 monitor index, -1 = none (any other argument counts as -1) -> success
//   "releaseAll" -> success
//   anything else -> not implemented
//
// Calls run on the channel's own executor thread, one at a time, in the order issued.
#pragma once

#include "messenger.h"

namespace orvan {

// Installs the channel with a fresh injection state; a previous registration is dropped
// without releasing what it holds.
void RegisterInputPlugin(Messenger& messenger);
// Releases every held key and button and the cursor, then removes the channel.
void UnregisterInputPlugin();

}  // namespace orvan
