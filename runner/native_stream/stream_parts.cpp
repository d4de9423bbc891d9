/*
 * Bundles the platform's monitor listing, capture factory, encoder choice and monotonic clock as
 * the StreamParts of a default session.
 */
#include "encoder_selection.h"
#include "monotonic_clock.h"
#include "stream_session.h"

namespace orvan {

StreamParts PlatformStreamParts() {
  StreamParts parts;
  parts.enumerateMonitors = EnumerateMonitors;
  parts.createCapture = CreateScreenCapture;
  parts.chooseEncoder = ChoosePlatformEncoder;
  parts.clockNs = MonotonicNs;
  return parts;
}

}  // namespace orvan
