// Finding main computers on the network: browses the multicast DNS service type
// of this program and turns each answer into a Found. Blocking; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "lan/types.h"

namespace tovrel::lan {

struct DiscoverOptions {
  std::chrono::milliseconds timeout{5000};
  std::function<bool()> cancelled;  // true ends the search early (the process is stopping)
  uint16_t mdnsPort = 5353;
};

// The main computers that answered, in arrival order. Throws Error("browse
// _tovrel._tcp: ...") when browsing fails while not cancelled.
std::vector<Found> Discover(const DiscoverOptions& options);

}  // namespace tovrel::lan
