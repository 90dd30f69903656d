// Announces one DNS-SD service by multicast DNS and answers questions for it:
// PTR, SRV, TXT and A records, sent only on the interfaces that carry the
// announced addresses, each interface with its own addresses. Says goodbye (TTL
// 0) when stopped. One thread per responder; Stop and the destructor may be
// called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lan/mdns/packet.h"

namespace tovrel::lan::mdns {

struct ServiceInfo {
  std::string instance;  // "Tovrel Hotel"
  std::string type;      // "_tovrel._tcp"
  std::string domain = "local.";
  std::string host;      // without ".local"
  uint16_t port = 0;
  std::vector<std::string> txt;
  struct Interface {
    unsigned index = 0;
    std::vector<std::string> ips;  // IPv4 addresses announced on it
  };
  std::vector<Interface> interfaces;
  uint16_t mdnsPort = 5353;  // tests in a namespace of their own may pick another
};

// The records of info for one interface (answers: PTR; additional: SRV, TXT, A).
Message announcement(const ServiceInfo& info, const ServiceInfo::Interface& on, uint32_t ttl);

class Responder {
 public:
  // Opens the socket and starts announcing. Throws tovrel::Error when the
  // socket cannot be opened or no interface can be joined.
  explicit Responder(ServiceInfo info);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // Sends the goodbye and ends the thread; later calls do nothing.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tovrel::lan::mdns
