/*
 * Implements UdpSocket on Winsock for IPv4 only, keeping the SOCKET in `handle_` as an intptr_t
 * that holds kInvalid while closed. Create has to come first; the option setters, Bind, Connect,
 * Send and Receive all work on the handle it stored. Winsock is started once per process, the
 * first time any socket is created. An empty address means any local address for Bind, and Connect
 * refuses it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "udp_socket.h"

namespace orvan {
namespace {

SOCKET AsSocket(intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

// The static lambda runs once, even across threads. A failed start is remembered, so every later
// Create fails as well.
bool StartWinsock() {
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool MakeAddress(const std::string& address, uint16_t port, sockaddr_in& out) {
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  if (address.empty()) {
    out.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

}  // namespace

bool UdpSocket::Create() {
  // Closing first means that calling Create again on an open socket does not leak the old one.
  Close();
  if (!StartWinsock()) return false;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  handle_ = static_cast<intptr_t>(s);
  return true;
}

void UdpSocket::SetSendBufferSize(int bytes) {
  setsockopt(AsSocket(handle_), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
             sizeof bytes);
}

void UdpSocket::SetReceiveBufferSize(int bytes) {
  setsockopt(AsSocket(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
             sizeof bytes);
}

// Winsock takes this timeout as a DWORD of milliseconds, not a timeval. When it expires, Receive
// returns -1.
void UdpSocket::SetReceiveTimeoutMs(int milliseconds) {
  DWORD timeout = static_cast<DWORD>(milliseconds);
  setsockopt(AsSocket(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
}

// Takes effect only when called before Bind.
void UdpSocket::SetReuseAddress() {
  BOOL on = TRUE;
  setsockopt(AsSocket(handle_), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
             sizeof on);
}

bool UdpSocket::Bind(const std::string& address, uint16_t port) {
  sockaddr_in local;
  if (!MakeAddress(address, port, local)) return false;
  return bind(AsSocket(handle_), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool UdpSocket::Connect(const std::string& address, uint16_t port) {
  sockaddr_in remote;
  // An empty address would become INADDR_ANY, which is not a destination, so it is rejected.
  if (address.empty() || !MakeAddress(address, port, remote)) return false;
  return connect(AsSocket(handle_), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
}

void UdpSocket::Send(const uint8_t* data, size_t size) {
  (void)send(AsSocket(handle_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
}

void UdpSocket::SendTo(const uint8_t* data, size_t size, const std::string& address,
                       uint16_t port) {
  sockaddr_in remote;
  if (!MakeAddress(address, port, remote)) return;
  (void)sendto(AsSocket(handle_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
               reinterpret_cast<sockaddr*>(&remote), sizeof remote);
}

// Returns the byte count, -1 on error or timeout, or capacity + 1 when the datagram was truncated.
// Callers can therefore test got > capacity; for example, a 1024-byte buffer reports 1025.
long UdpSocket::Receive(uint8_t* buffer, size_t capacity, std::string* fromAddress,
                        uint16_t* fromPort) {
  sockaddr_in from{};
  int fromLength = sizeof from;
  int got = recvfrom(AsSocket(handle_), reinterpret_cast<char*>(buffer), static_cast<int>(capacity),
                     0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got == SOCKET_ERROR) {
    // Winsock reports a datagram that did not fit as an error; report it as too long.
    return WSAGetLastError() == WSAEMSGSIZE ? static_cast<long>(capacity) + 1 : -1;
  }
  if (fromAddress) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    *fromAddress = text;
  }
  if (fromPort) *fromPort = ntohs(from.sin_port);
  return got;
}

void UdpSocket::ShutdownReceive() {
  if (IsOpen()) shutdown(AsSocket(handle_), SD_RECEIVE);
}

// Returns 0 when the socket has no local address yet. After Bind with port 0, it returns the port
// the system chose.
uint16_t UdpSocket::LocalPort() const {
  sockaddr_in local{};
  int length = sizeof local;
  if (getsockname(AsSocket(handle_), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

void UdpSocket::Close() {
  if (!IsOpen()) return;
  closesocket(AsSocket(handle_));
  handle_ = kInvalid;
}

}  // namespace orvan
