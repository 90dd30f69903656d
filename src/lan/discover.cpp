/*
 * Runs one multicast DNS browse and reshapes each entry into a Found, with one URL per IPv4
 * address; an entry without addresses is still returned, with no URLs.
 */
#include "lan/discover.h"

#include <algorithm>

#include "base/error.h"
#include "base/strings.h"
#include "lan/mdns/browser.h"

namespace tovrel::lan {

std::vector<Found> Discover(const DiscoverOptions& o) {
  std::vector<mdns::BrowseEntry> entries;
  try {
    entries = mdns::browse({.type = kServiceType, .timeout = o.timeout, .cancelled = o.cancelled,
                            .mdnsPort = o.mdnsPort});
  } catch (const std::exception& e) {
    // A failure after cancellation is an expected end, so it gives an empty list, not an error.
    if (o.cancelled && o.cancelled()) return {};
    throw Error(std::string("browse ") + kServiceType + ": " + e.what());
  }
  std::vector<Found> out;
  for (const auto& e : entries) {
    Found f;
    f.instance = e.instance;
    // Drops the backslashes of an escaped label: "Front\.Desk" becomes "Front.Desk".
    std::erase(f.instance, '\\');
    f.host = e.host;
    if (!f.host.empty() && f.host.back() == '.') f.host.pop_back();
    f.port = e.port;
    for (const auto& t : e.txt)
      if (startsWith(t, "id=")) f.id = t.substr(3);
    for (const auto& ip : e.ipv4) {
      f.ips.push_back(ip);
      f.urls.push_back("http://" + ip + ":" + std::to_string(e.port));
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace tovrel::lan
