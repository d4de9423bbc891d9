// Test helper: the TV end of the video transport on 127.0.0.2, so that the host's socket
// (wildcard address, same port) and the TV's never collide. The port is free at the time of
// creation and chosen by the system.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "udp_socket.h"
#include "video_datagram.h"

namespace orvan::test {

inline constexpr const char* kTvAddress = "127.0.0.2";

class TestTv {
 public:
  TestTv() {
    socket_.Create();
    socket_.SetReuseAddress();
    socket_.SetReceiveBufferSize(8 * 1024 * 1024);
    socket_.SetReceiveTimeoutMs(20);
    socket_.Bind(kTvAddress, 0);
    port_ = socket_.LocalPort();
  }

  uint16_t port() const { return port_; }

  // Whether datagrams from this socket really leave from 127.0.0.2. Wine's socket layer binds
  // a non-interface loopback address as the wildcard, so there the host cannot tell the TV's
  // datagrams from its own and the TV-to-host direction cannot be tested.
  bool HasOwnAddress() {
    UdpSocket probe;
    probe.Create();
    probe.SetReceiveTimeoutMs(500);
    probe.Bind("127.0.0.1", 0);
    const uint8_t byte = 0;
    socket_.SendTo(&byte, 1, "127.0.0.1", probe.LocalPort());
    uint8_t buffer[16];
    std::string from;
    return probe.Receive(buffer, sizeof buffer, &from) == 1 && from == kTvAddress;
  }

  // The next datagram, or nothing after `timeout`.
  std::optional<std::vector<uint8_t>> Receive(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> buffer(4096);
    while (std::chrono::steady_clock::now() < deadline) {
      long got = socket_.Receive(buffer.data(), buffer.size());
      if (got >= 0) {
        buffer.resize(static_cast<size_t>(got));
        return buffer;
      }
    }
    return std::nullopt;
  }

  // Sends to the host's socket, which is bound to the same port on the wildcard address.
  void Send(const std::vector<uint8_t>& datagram) {
    socket_.SendTo(datagram.data(), datagram.size(), "127.0.0.1", port_);
  }

 private:
  UdpSocket socket_;
  uint16_t port_ = 0;
};

// Polls `done` until it holds or `timeout` passes; tells whether it held.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct ParsedChunk {
  VideoChunkHeader header;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> raw;
};

inline std::optional<ParsedChunk> ParseChunk(const std::vector<uint8_t>& datagram) {
  ParsedChunk chunk;
  const uint8_t* payload = nullptr;
  if (!ParseVideoDatagram(datagram.data(), datagram.size(), chunk.header, payload)) {
    return std::nullopt;
  }
  chunk.payload.assign(payload, payload + chunk.header.payloadLength);
  chunk.raw = datagram;
  return chunk;
}

}  // namespace orvan::test

// For tests that send from the TV to the host.
#define REQUIRE_OWN_TV_ADDRESS(tv)                                                            \
  if (!(tv).HasOwnAddress()) {                                                                \
    GTEST_SKIP() << "this socket layer cannot bind 127.0.0.2 on its own (Wine), so the host " \
                    "cannot tell the TV's datagrams from its own";                            \
  }
