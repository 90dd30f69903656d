/*
 * Wraps one IPv4 UDP socket for multicast use. The constructor opens, binds and joins the group on
 * the interfaces asked for; after that the socket sends to the group or to one address and waits
 * for single datagrams. Failure to open or bind throws, while a failed join only leaves that
 * interface out of joined_, which the caller has to look at. Send and receive failures are
 * reported through the return value.
 */
#include "lan/mdns/socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace tovrel::lan::mdns {

namespace {
// Reads errno, so call it straight after the failing call.
Error socketError(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }
}  // namespace

McastSocket::McastSocket(uint16_t port, const std::vector<unsigned>& interfaces) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw socketError("mdns socket");
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  // Loopback lets sockets on the same machine hear each other, so a browser can find a responder
  // running beside it.
  unsigned char loop = 1, ttl = 255;
  ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Made before close, which may change errno. The descriptor is closed by hand because no
    // destructor runs when a constructor throws.
    Error e = socketError("mdns bind port " + std::to_string(port));
    ::close(fd_);
    throw e;
  }
  for (unsigned idx : interfaces) {
    ip_mreqn mreq{};
    ::inet_pton(AF_INET, kGroup, &mreq.imr_multiaddr);
    mreq.imr_ifindex = static_cast<int>(idx);
    // EADDRINUSE means the socket is already a member on that interface, so it counts as joined.
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0 || errno == EADDRINUSE)
      joined_.push_back(idx);
  }
}

McastSocket::~McastSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool McastSocket::sendGroup(unsigned ifindex, const std::string& data) {
  ip_mreqn mreq{};
  mreq.imr_ifindex = static_cast<int>(ifindex);
  // The outgoing interface is a setting of the whole socket, so it is chosen again before each
  // group send. Two threads must not do this at once on one socket.
  if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof mreq) != 0) return false;
  // A socket opened with port 0 has a port picked by the kernel, yet its questions must still go
  // to kPort, where responders listen.
  return sendTo(kGroup, port_ == 0 ? kPort : port_, data);
}

bool McastSocket::sendTo(const std::string& ip, uint16_t port, const std::string& data) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return false;
  return ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(data.size());
}

std::optional<Packet> McastSocket::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // A negative timeout becomes 0 and returns at once; poll would take it as waiting without end.
  int ms = static_cast<int>(std::max<int64_t>(0, timeout.count()));
  int r = ::poll(&p, 1, ms);
  if (r <= 0) return std::nullopt;
  char buf[9000];
  char control[256];
  sockaddr_in from{};
  iovec iov{buf, sizeof buf};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // Does not block even if the datagram that poll reported is gone by now, as Linux may drop one
  // with a bad checksum.
  ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  Packet pk;
  pk.data.assign(buf, static_cast<size_t>(n));
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
  pk.fromIP = ip;
  pk.fromPort = ntohs(from.sin_port);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      // The index of the interface the datagram arrived on, which the responder uses to choose the
      // addresses it answers with.
      pk.ifindex = static_cast<unsigned>(info.ipi_ifindex);
    }
  }
  return pk;
}

std::vector<unsigned> multicastInterfaces() {
  std::vector<unsigned> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Interfaces without an address are listed with a null ifa_addr.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_MULTICAST)) continue;
    unsigned idx = ::if_nametoindex(a->ifa_name);
    // The list has one entry per address, so an interface with two IPv4 addresses appears twice
    // and is kept once. Index 0 means the name no longer exists.
    if (idx && std::find(out.begin(), out.end(), idx) == out.end()) out.push_back(idx);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace tovrel::lan::mdns
