/*
 * Asks the Linux kernel, over a netlink socket, which user owns the far end of a TCP connection,
 * and recognises loopback addresses. Both jobs use one parser that turns address text into a
 * family and network-order words, with IPv4-mapped addresses reduced to plain IPv4. The lookup
 * sends a single request describing the peer's socket, then reads until a matching reply, an error
 * or a time-out. An empty result means the owner is unknown, so callers must not take it for a
 * match.
 */
#include "http/peer_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zazu_http {

namespace {

struct Ip {
  int family = 0;
  // An IPv4 address fills the first word and leaves the others zero.
  std::uint32_t words[4] = {0, 0, 0, 0};  // network order, as inet_diag takes them
};

std::optional<Ip> parse_ip(const std::string& text) {
  Ip ip;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    ip.family = AF_INET;
    std::memcpy(&ip.words[0], &v4, 4);
    return ip;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      ip.family = AF_INET;
      std::memcpy(&ip.words[0], &v6.s6_addr[12], 4);
    } else {
      ip.family = AF_INET6;
      std::memcpy(ip.words, &v6, 16);
    }
    return ip;
  }
  return std::nullopt;
}

// Closes the netlink socket on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool is_loopback_address(const std::string& address) {
  auto ip = parse_ip(address);
  if (!ip) return false;
  // The words are in network order, so the first byte in memory is the first octet on any machine.
  if (ip->family == AF_INET) return (reinterpret_cast<const unsigned char*>(ip->words)[0]) == 127;
  static const std::uint32_t kLoop6[4] = {0, 0, 0, htonl(1)};
  return std::memcmp(ip->words, kLoop6, 16) == 0;
}

std::optional<uid_t> tcp_peer_uid(const TcpEnd& local, const TcpEnd& peer) {
  auto l = parse_ip(local.address);
  auto p = parse_ip(peer.address);
  // One request carries one address family, so mixed ends cannot be looked up.
  if (!l || !p || l->family != p->family) return std::nullopt;

  Fd sock{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (sock.fd < 0) return std::nullopt;
  // One second at most for each receive; a time-out makes recv fail and the result empty.
  timeval tv{1, 0};
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag the kernel looks up one socket instead of listing them.
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.nlh.nlmsg_seq = 1;
  msg.req.sdiag_family = static_cast<std::uint8_t>(p->family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // All state bits are set, so the socket is found whatever TCP state it is in.
  msg.req.idiag_states = ~0u;
  // The socket asked for is the peer's: its own end is `peer`, its other
  // end is this side.
  msg.req.id.idiag_sport = htons(peer.port);
  msg.req.id.idiag_dport = htons(local.port);
  std::memcpy(msg.req.id.idiag_src, p->words, sizeof p->words);
  std::memcpy(msg.req.id.idiag_dst, l->words, sizeof l->words);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  iovec iov{&msg, sizeof msg};
  msghdr mh{};
  mh.msg_name = &kernel;
  mh.msg_namelen = sizeof kernel;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  ssize_t sent;
  do sent = ::sendmsg(sock.fd, &mh, 0);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) return std::nullopt;

  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      // The length is checked before the payload is read as an inet_diag_msg.
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
      const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The kernel matched the four values; check them to be sure it is
      // the peer's socket and not one of this side's.
      if (d->id.idiag_sport != msg.req.id.idiag_sport || d->id.idiag_dport != msg.req.id.idiag_dport)
        return std::nullopt;
      return static_cast<uid_t>(d->idiag_uid);
    }
  }
}

}  // namespace zazu_http
