#pragma once
// Who is at the other end of a loopback TCP connection: the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) report the user owning the connecting
// socket, found by the connection's addresses and ports. A local server
// uses it to serve only its own user, as the Unix sockets do with their
// peer credentials.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zazu_http {

// One end of a TCP connection. `address` is an IP literal; an IPv4 address
// seen through an IPv6 socket (::ffff:a.b.c.d) is taken as the IPv4 one.
struct TcpEnd {
  std::string address;
  std::uint16_t port = 0;
};

// The user id owning the socket whose own end is `peer` and which is
// connected to `local` (this side's end). Nothing when the kernel knows no
// such socket (the peer has gone, or it is on another machine) or cannot
// be asked.
std::optional<uid_t> tcp_peer_uid(const TcpEnd& local, const TcpEnd& peer);

// True for 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool is_loopback_address(const std::string& address);

}  // namespace zazu_http
