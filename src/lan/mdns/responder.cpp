/*
 * Runs a thread that announces a service, answers questions about it and sends the same records
 * with TTL 0 when told to stop. The constructor completes the shared State, with its names, socket
 * and usable interfaces, before it starts the thread, and afterwards only the atomic stop flag is
 * changed from outside. Announcements, replies and goodbyes all take their records from
 * announcement(), so they cannot drift apart.
 */
#include "lan/mdns/responder.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/error.h"
#include "lan/mdns/socket.h"

namespace tovrel::lan::mdns {

namespace {

// Lets a domain be given as "local" or "local." with the same result.
std::string dotted(std::string s) {
  if (s.empty() || s.back() != '.') s += '.';
  return s;
}

}  // namespace

// Owned jointly by the Responder and its thread, so it lives as long as either still uses it.
struct Responder::State {
  ServiceInfo info;
  std::unique_ptr<McastSocket> sock;
  std::atomic<bool> stop{false};
  std::string serviceName, instanceName, hostName;

  const ServiceInfo::Interface* interfaceOf(unsigned idx) const {
    for (const auto& i : info.interfaces)
      if (i.index == idx) return &i;
    return nullptr;
  }

  void announceAll(uint32_t ttl) {
    // The send result is ignored, so an interface that fails does not keep the others from being
    // served.
    for (const auto& i : info.interfaces) sock->sendGroup(i.index, encode(announcement(info, i, ttl)));
  }

  // The answer to the questions of q on the interface it came in on, or nothing
  // when none of them is ours.
  bool answer(const Message& q, const ServiceInfo::Interface& on, Message& out) const {
    // One matching question is enough to send the full set, so a PTR question also brings the SRV,
    // TXT and A records in the same packet.
    Message full = announcement(info, on, 120);
    bool ours = false;
    for (const auto& question : q.questions) {
      bool any = question.type == kTypeANY;
      if (sameName(question.name, serviceName) && (any || question.type == kTypePTR)) ours = true;
      if (sameName(question.name, instanceName) && (any || question.type == kTypeSRV || question.type == kTypeTXT))
        ours = true;
      if (sameName(question.name, hostName) && (any || question.type == kTypeA)) ours = true;
    }
    if (!ours) return false;
    out = std::move(full);
    return true;
  }

  void run() {
    using namespace std::chrono;
    // Announce at once and twice more, a second apart and then two.
    auto start = steady_clock::now();
    // Both times count from start, not from the previous announcement: 1000 and 3000 ms give gaps
    // of one and then two seconds.
    std::vector<milliseconds> repeats{milliseconds(1000), milliseconds(3000)};
    announceAll(120);
    while (!stop) {
      auto now = steady_clock::now();
      if (!repeats.empty() && now - start >= repeats.front()) {
        announceAll(120);
        repeats.erase(repeats.begin());
      }
      // The short wait bounds how late an announcement goes out and how long Stop waits when the
      // network is quiet.
      auto pk = sock->receive(milliseconds(100));
      if (!pk) continue;
      Message q;
      try {
        q = decode(pk->data);
      } catch (const ParseError&) {
        continue;  // not ours to repair: a packet from the network
      }
      // Multicast loopback is on, so the responder's own announcements can come back here;
      // dropping responses keeps it from treating them as questions.
      if (q.isResponse() || q.questions.empty()) continue;
      const auto* on = interfaceOf(pk->ifindex);
      if (!on) continue;  // only the interfaces that carry our addresses are answered
      Message reply;
      if (!answer(q, *on, reply)) continue;
      // A sender on another port does not listen on the multicast port, so it must be answered
      // directly. Otherwise a single question asking for unicast sends the whole reply that way.
      bool unicast = pk->fromPort != info.mdnsPort ||
                     std::any_of(q.questions.begin(), q.questions.end(), [](const Question& x) { return x.unicastResponse; });
      if (pk->fromPort != info.mdnsPort) {
        // A one-shot resolver: echo its ID and questions, as it expects.
        reply.id = q.id;
        reply.questions = q.questions;
      }
      std::string bytes = encode(reply);
      if (unicast) sock->sendTo(pk->fromIP, pk->fromPort, bytes);
      else sock->sendGroup(on->index, bytes);
    }
    // Sent from this thread after the loop, so no later reply can revive the records on the
    // network.
    announceAll(0);
  }
};

Message announcement(const ServiceInfo& info, const ServiceInfo::Interface& on, uint32_t ttl) {
  std::string service = dotted(info.type + "." + info.domain);
  // Only the instance is escaped, because its dots belong to one label while those in the type
  // separate labels.
  std::string instance = escapeLabel(info.instance) + "." + service;
  std::string host = dotted(info.host + "." + info.domain);
  Message m;
  m.flags = kFlagResponse;
  // No cache-flush mark here: other hosts may offer instances under the same service name, and
  // their PTR records must stay valid.
  Record ptr{.name = service, .type = kTypePTR, .ttl = ttl, .target = instance};
  m.answers.push_back(ptr);
  Record srv{.name = instance, .type = kTypeSRV, .cacheFlush = true, .ttl = ttl, .target = host, .port = info.port};
  m.additional.push_back(srv);
  Record txt{.name = instance, .type = kTypeTXT, .cacheFlush = true, .ttl = ttl, .txt = info.txt};
  m.additional.push_back(txt);
  for (const auto& ip : on.ips) {
    Record a{.name = host, .type = kTypeA, .cacheFlush = true, .ttl = ttl, .ipv4 = ip};
    m.additional.push_back(a);
  }
  return m;
}

Responder::Responder(ServiceInfo info) : state_(std::make_shared<State>()) {
  state_->info = std::move(info);
  auto& s = *state_;
  s.serviceName = dotted(s.info.type + "." + s.info.domain);
  s.instanceName = escapeLabel(s.info.instance) + "." + s.serviceName;
  s.hostName = dotted(s.info.host + "." + s.info.domain);
  std::vector<unsigned> idx;
  for (const auto& i : s.info.interfaces) idx.push_back(i.index);
  s.sock = std::make_unique<McastSocket>(s.info.mdnsPort, idx);
  // Must come before the filtering below. joined() holds only indexes from idx, so when it is not
  // empty at least one interface remains and front() is valid.
  if (s.sock->joined().empty()) throw Error("mdns: could not join the multicast group on any interface");
  // Interfaces that cannot multicast are left out of the announcement.
  std::erase_if(s.info.interfaces, [&](const ServiceInfo::Interface& i) {
    return std::find(s.sock->joined().begin(), s.sock->joined().end(), i.index) == s.sock->joined().end();
  });
  // Fail now on names that cannot be sent rather than inside the thread.
  encode(announcement(s.info, s.info.interfaces.front(), 0));
  // Started last, when nothing else in State will be changed here. The lambda holds its own shared
  // pointer.
  thread_ = std::thread([st = state_] { st->run(); });
}

Responder::~Responder() { Stop(); }

void Responder::Stop() {
  // Set before the join, or the loop would never end. The destructor relies on this as well, since
  // destroying a thread that is still joinable terminates the program.
  state_->stop = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovrel::lan::mdns
