// Media Foundation start-up shared by the availability probe and the Media Foundation
// encoder.
#pragma once

namespace orvan {

// Starts Media Foundation (lite) once per process; every call gives the first outcome.
bool EnsureMediaFoundationStarted();

// True when Media Foundation lists at least one hardware H.264 encoder taking NV12. It does
// not open the encoder, so a true answer does not promise that one will start.
bool HasMfHardwareEncoder();

}  // namespace orvan
