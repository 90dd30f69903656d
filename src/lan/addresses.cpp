/*
 * Walks the system's interface list, keeps the private IPv4 addresses and builds a URL from each
 * with the caller's port; also derives the ".local" name from the system's host name. Nothing is
 * cached, so a changed network shows on the next call.
 */
#include "lan/addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/strings.h"

namespace tovrel::lan {

bool isPrivateIPv4(const std::string& ip) {
  in_addr a{};
  // Text that is not a full dotted IPv4 address counts as not private.
  if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  uint32_t v = ntohl(a.s_addr);
  return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1) || (v >> 16) == ((192u << 8) | 168);
}

std::vector<Address> lanAddresses(const std::string& port) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw Error(std::string("list interfaces: ") + std::strerror(errno));
  std::vector<Address> out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface entry may carry no address at all, so the pointer is tested before its family
    // is read.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
      ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    } else {
      continue;
    }
    std::string ip = text;
    if (!isPrivateIPv4(ip)) continue;
    Address addr{a->ifa_name, ip, "http://" + ip + ":" + port};
    if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(std::move(addr));
  }
  ::freeifaddrs(list);
  std::sort(out.begin(), out.end(), [](const Address& x, const Address& y) {
    return x.interface != y.interface ? x.interface < y.interface : x.ip < y.ip;
  });
  return out;
}

std::string localHostname() {
  char buf[256] = {};
  // The last byte stays zero, so the name is terminated even if it was cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0) throw Error(std::string("hostname: ") + std::strerror(errno));
  std::string name = toLower(buf);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return name + ".local";
}

}  // namespace tovrel::lan
