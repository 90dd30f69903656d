/*
 * Sends PTR questions for a service type on the joined interfaces and collects the answers until
 * the timeout or cancellation. PTR records open an entry, SRV and TXT records fill it, and A
 * records are gathered separately by host name. An entry is reported once it has both SRV and TXT;
 * its addresses are joined in at the end, so it may have none.
 */
#include "lan/mdns/browser.h"

#include <algorithm>
#include <map>

#include "base/error.h"
#include "lan/mdns/packet.h"
#include "lan/mdns/socket.h"

namespace tovrel::lan::mdns {

namespace {

struct Seen {
  std::string instance;  // label
  std::string host;
  uint16_t port = 0;
  bool haveSrv = false, haveTxt = false;
  std::vector<std::string> txt;
};

// Gives names one form for use as keys: "PC.Local" and "pc.local." both become "pc.local.". Only
// ASCII letters are folded; an empty name stays empty.
std::string lowerName(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (!s.empty() && s.back() != '.') s += '.';
  return s;
}

}  // namespace

std::vector<BrowseEntry> browse(const BrowseOptions& o) {
  using namespace std::chrono;
  std::string service = o.type + "." + o.domain;
  if (service.back() != '.') service += '.';
  const std::string serviceKey = lowerName(service);
  auto interfaces = multicastInterfaces();
  McastSocket sock(o.mdnsPort, interfaces);

  Message query;
  query.questions.push_back(Question{.name = service, .type = kTypePTR});
  const std::string queryBytes = encode(query);
  auto ask = [&] {
    for (unsigned idx : sock.joined()) sock.sendGroup(idx, queryBytes);
  };

  // Keyed by the sender too: two computers that announce the same instance name
  // (two main computers of this program) stay two entries.
  std::map<std::string, Seen> byName;                     // sender + full instance name, lower-cased
  std::map<std::string, std::vector<std::string>> hosts;  // sender + host name, lower-cased → IPv4 in order
  std::vector<std::string> order;                         // complete instances, in completion order

  auto deadline = steady_clock::now() + o.timeout;
  // Times after the start at which to ask, so a lost packet gets another chance; a timeout of one
  // second or less leaves out the later ones.
  std::vector<milliseconds> asks{milliseconds(0), milliseconds(1000), milliseconds(3000)};
  auto start = steady_clock::now();
  while (steady_clock::now() < deadline) {
    if (o.cancelled && o.cancelled()) break;
    if (!asks.empty() && steady_clock::now() - start >= asks.front()) {
      ask();
      asks.erase(asks.begin());
    }
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    // Waiting at most 100 ms keeps the checks for cancellation and the next question timely.
    auto pk = sock.receive(std::min(left, milliseconds(100)));
    if (!pk) continue;
    Message m;
    try {
      m = decode(pk->data);
    } catch (const ParseError&) {
      continue;
    }
    if (!m.isResponse()) continue;
    std::vector<const Record*> all;
    for (const auto* section : {&m.answers, &m.authority, &m.additional})
      for (const auto& r : *section) all.push_back(&r);
    const std::string from = pk->fromIP + " ";
    // PTR records are handled in a pass of their own because SRV or TXT may stand before them in
    // the same packet and would find no entry yet.
    for (const Record* r : all) {
      std::string name = lowerName(r->name);
      if (r->type == kTypePTR && name == serviceKey) {
        std::string key = from + lowerName(r->target);
        if (r->ttl == 0) {  // a goodbye: the instance is gone
          byName.erase(key);
          // Both containers are cleared together; a key left in order would come back as an empty
          // entry in the final loop.
          std::erase(order, key);
          continue;
        }
        auto& s = byName[key];
        auto labels = splitName(r->target);
        if (!labels.empty()) s.instance = escapeLabel(labels.front());
      }
    }
    for (const Record* r : all) {
      if (r->ttl == 0) continue;
      std::string name = from + lowerName(r->name);
      // Addresses are kept even when no known instance uses the host yet, since the SRV record
      // naming it may come later.
      if (r->type == kTypeA) {
        auto& ips = hosts[name];
        if (std::find(ips.begin(), ips.end(), r->ipv4) == ips.end()) ips.push_back(r->ipv4);
        continue;
      }
      auto it = byName.find(name);
      if (it == byName.end()) continue;
      if (r->type == kTypeSRV) {
        it->second.host = r->target;
        it->second.port = r->port;
        it->second.haveSrv = true;
      } else if (r->type == kTypeTXT) {
        it->second.txt = r->txt;
        it->second.haveTxt = true;
      }
      // Repeated answers update the entry but must not list it twice.
      if (it->second.haveSrv && it->second.haveTxt && std::find(order.begin(), order.end(), name) == order.end())
        order.push_back(name);
    }
  }

  std::vector<BrowseEntry> out;
  for (const auto& key : order) {
    const Seen& s = byName[key];
    BrowseEntry e{.instance = s.instance, .host = s.host, .port = s.port, .txt = s.txt};
    // Takes the sender back out of the key, up to and including the space, so the host is looked
    // up among the same sender's addresses.
    std::string from = key.substr(0, key.find(' ') + 1);
    if (auto h = hosts.find(from + lowerName(s.host)); h != hosts.end()) e.ipv4 = h->second;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tovrel::lan::mdns
