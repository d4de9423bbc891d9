// The monotonic clock of the native video path. The video datagram's timestamp comes from it,
// so a TV on the same machine can measure latency against the same clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvan {

inline int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds of the monotonic clock truncated to 32 bits, as carried in video datagrams.
inline uint32_t MonotonicMs32() {
  return static_cast<uint32_t>(MonotonicNs() / 1'000'000);
}

}  // namespace orvan
