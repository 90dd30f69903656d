// Looks for the instances of one DNS-SD service type by multicast DNS: asks on
// every interface that can multicast, and collects the answers until the time
// is up. Blocking; each call owns its own socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovrel::lan::mdns {

struct BrowseEntry {
  std::string instance;  // the instance label in presentation form ("." and "\" escaped)
  std::string host;      // the SRV target, with its trailing dot
  uint16_t port = 0;
  std::vector<std::string> txt;
  std::vector<std::string> ipv4;  // in the order first seen
};

struct BrowseOptions {
  std::string type;        // "_tovrel._tcp"
  std::string domain = "local.";
  std::chrono::milliseconds timeout{5000};
  std::function<bool()> cancelled;  // polled; true ends the browse early
  uint16_t mdnsPort = 5353;
};

// Instances seen, in the order each became complete (SRV and TXT known).
// Throws tovrel::Error when the socket cannot be opened.
std::vector<BrowseEntry> browse(const BrowseOptions& options);

}  // namespace tovrel::lan::mdns
