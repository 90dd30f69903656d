// The UDP socket both the responder and the browser use: port 5353 shared with a
// system mDNS daemon (SO_REUSEADDR, SO_REUSEPORT), the group joined on chosen
// interfaces, multicast looped back to this computer, and the arriving
// interface reported with each packet. Not thread-safe; one owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrel::lan::mdns {

constexpr const char* kGroup = "224.0.0.251";
constexpr uint16_t kPort = 5353;

struct Packet {
  std::string data;
  unsigned ifindex = 0;   // the interface it arrived on (0: unknown)
  std::string fromIP;
  uint16_t fromPort = 0;
};

class McastSocket {
 public:
  // Binds 0.0.0.0:port and joins the group on each interface (by index). Throws
  // tovrel::Error naming what failed; joining may fail on some interfaces
  // (logged by the caller via joined()).
  McastSocket(uint16_t port, const std::vector<unsigned>& interfaces);
  ~McastSocket();
  McastSocket(const McastSocket&) = delete;
  McastSocket& operator=(const McastSocket&) = delete;

  // Interfaces whose join succeeded.
  const std::vector<unsigned>& joined() const { return joined_; }
  // Sends to the group out of one interface. False on failure.
  bool sendGroup(unsigned ifindex, const std::string& data);
  bool sendTo(const std::string& ip, uint16_t port, const std::string& data);
  // Waits up to timeout for one packet; nullopt on time-out.
  std::optional<Packet> receive(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  uint16_t port_;
  std::vector<unsigned> joined_;
};

// Indexes of the interfaces that are up and can multicast (loopback included
// when it is marked multicast).
std::vector<unsigned> multicastInterfaces();

}  // namespace tovrel::lan::mdns
