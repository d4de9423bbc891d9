/*
 * Implements UdpSocket on POSIX IPv4 datagram sockets, keeping the descriptor in handle_, which
 * holds kInvalid when closed. Create replaces any open socket, and the option setters ignore
 * failures. Bind, Connect and SendTo turn a numeric address and port into a sockaddr_in through
 * MakeAddress. Sends discard their result, while Receive reports the datagram's length and its
 * sender.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "udp_socket.h"

namespace orvan {
namespace {

// An empty address means any local address. Otherwise only numeric dotted IPv4 text is accepted,
// since inet_pton resolves no host names.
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
  Close();
  // SOCK_CLOEXEC keeps the descriptor from passing to programs started with exec.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

void UdpSocket::SetSendBufferSize(int bytes) {
  setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void UdpSocket::SetReceiveBufferSize(int bytes) {
  int fd = static_cast<int>(handle_);
  // The forced form lifts the system's cap where the process may; the plain one is the fallback.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
}

void UdpSocket::SetReceiveTimeoutMs(int milliseconds) {
  // Milliseconds are split into seconds and microseconds, e.g. 1500 gives 1 s and 500000 µs.
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void UdpSocket::SetReuseAddress() {
  int on = 1;
  setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool UdpSocket::Bind(const std::string& address, uint16_t port) {
  sockaddr_in local;
  if (!MakeAddress(address, port, local)) return false;
  return bind(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool UdpSocket::Connect(const std::string& address, uint16_t port) {
  sockaddr_in remote;
  // An empty peer is refused, as MakeAddress would otherwise turn it into the any-address.
  if (address.empty() || !MakeAddress(address, port, remote)) return false;
  return connect(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&remote), sizeof remote) ==
         0;
}

// MSG_NOSIGNAL stops a failing send from raising SIGPIPE; errors are not reported.
void UdpSocket::Send(const uint8_t* data, size_t size) {
  (void)send(static_cast<int>(handle_), data, size, MSG_NOSIGNAL);
}

void UdpSocket::SendTo(const uint8_t* data, size_t size, const std::string& address,
                       uint16_t port) {
  sockaddr_in remote;
  if (!MakeAddress(address, port, remote)) return;
  (void)sendto(static_cast<int>(handle_), data, size, MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&remote), sizeof remote);
}

long UdpSocket::Receive(uint8_t* buffer, size_t capacity, std::string* fromAddress,
                        uint16_t* fromPort) {
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes the result the datagram's real length, so a cut datagram is recognisable.
  ssize_t got = recvfrom(static_cast<int>(handle_), buffer, capacity, MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
  // Errors, a receive timeout among them, give −1. A result larger than capacity marks a datagram
  // that did not fit.
  if (got < 0) return -1;
  if (fromAddress) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    *fromAddress = text;
  }
  if (fromPort) *fromPort = ntohs(from.sin_port);
  return static_cast<long>(got);
}

void UdpSocket::ShutdownReceive() {
  if (IsOpen()) shutdown(static_cast<int>(handle_), SHUT_RD);
}

// Gives 0 when the address cannot be read. After a bind to port 0, this is how the port the system
// picked is learned.
uint16_t UdpSocket::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return 0;
  }
  return ntohs(local.sin_port);
}

// A second Close does nothing, since the handle has been reset to kInvalid.
void UdpSocket::Close() {
  if (!IsOpen()) return;
  close(static_cast<int>(handle_));
  handle_ = kInvalid;
}

}  // namespace orvan
