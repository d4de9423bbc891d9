// A small IPv4 UDP socket over POSIX sockets or Winsock: only what the video transport needs.
// The platform files (linux/udp_socket_posix.cpp, win32/udp_socket_winsock.cpp) implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvan {

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket() { Close(); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Initialises the socket library (once per process) and creates the socket.
  bool Create();
  bool IsOpen() const { return handle_ != kInvalid; }
  void SetSendBufferSize(int bytes);
  void SetReceiveBufferSize(int bytes);
  void SetReceiveTimeoutMs(int milliseconds);
  void SetReuseAddress();
  // `address` is dotted IPv4 text; empty means the wildcard address.
  bool Bind(const std::string& address, uint16_t port);
  // False when `address` is not dotted IPv4 text or the connect fails.
  bool Connect(const std::string& address, uint16_t port);
  // Sends on the connected socket; the outcome is deliberately not reported.
  void Send(const uint8_t* data, size_t size);
  // Sends to an address (for an unconnected socket).
  void SendTo(const uint8_t* data, size_t size, const std::string& address, uint16_t port);
  // One datagram into `buffer`. Returns its full length (larger than `capacity` when it did not
  // fit and was cut), or -1 on a time-out or an error. `fromAddress`/`fromPort` may be null.
  long Receive(uint8_t* buffer, size_t capacity, std::string* fromAddress = nullptr,
               uint16_t* fromPort = nullptr);
  // Wakes a thread blocked in Receive (it then returns at once) without releasing the handle.
  void ShutdownReceive();
  // The port the socket is bound to, 0 when unknown.
  uint16_t LocalPort() const;
  void Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  intptr_t handle_ = kInvalid;
};

}  // namespace orvan
