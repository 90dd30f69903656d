/*
 * Keeps the open LAN listeners equal to the addresses wanted at the moment, and the multicast DNS
 * announcement equal to those listeners. Start, SetEnabled and the periodic task all lead to
 * syncLocked, which closes, opens and then announces; the methods ending in Locked expect the
 * caller to hold mu_. The server calls ConnContext for a new connection, which enters it in its
 * listener's set and leaves a mark in the connection's context. AdmitDevice later writes the
 * device on that mark, and CloseDevice searches the sets for it.
 */
#include "lan/service.h"

#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "lan/mdns/responder.h"

namespace tovrel::lan {

namespace fs = std::filesystem;

// One accepted connection of a LAN listener, shared by the connection's context
// and its listener's set.
struct TrackedConn {
  std::string remoteIP;
  std::function<void()> closeConn;  // safe to call after the connection is gone
  // Null until AdmitDevice records a device; a request from another device on the same connection
  // replaces it.
  std::atomic<std::shared_ptr<const std::string>> device;
};

// Shared by the service's map and the thread that cuts leftover connections, so it outlives its
// removal from the map. Marks point to it weakly.
struct TrackingListener {
  std::string ip;
  int serverId = 0;
  std::mutex mu;
  std::map<const TrackedConn*, std::shared_ptr<TrackedConn>> conns;
  // Guarded by mu. Once it is set, ConnContext adds no more connections here.
  bool closed = false;
};

namespace {

constexpr const char* kLanConnKey = "lan.conn";

// Held by the connection's context: its end removes the connection from its
// listener's set.
struct LanConnMark {
  std::shared_ptr<TrackedConn> conn;
  std::weak_ptr<TrackingListener> listener;
  // A refused connection has no listener here, and one already cut is no longer in the set; both
  // cases do nothing. Because this takes the listener's mutex, a closer that ended the context on
  // the same thread would deadlock if called with it held.
  ~LanConnMark() {
    if (auto l = listener.lock()) {
      std::lock_guard lk(l->mu);
      l->conns.erase(conn.get());
    }
  }
};

std::shared_ptr<LanConnMark> markOf(const http::ConnContext* ctx) {
  if (!ctx) return nullptr;
  std::any v = ctx->value(kLanConnKey);
  // The pointer form of any_cast gives null instead of throwing when the context has no mark. The
  // type must match exactly what ConnContext stores.
  auto* p = std::any_cast<std::shared_ptr<LanConnMark>>(&v);
  return p ? *p : nullptr;
}

// Go's %v of a list of text: "[a b c]".
std::string listText(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
  return s + "]";
}

}  // namespace

std::shared_ptr<Service> Service::NewService(fs::path configPath, std::string port, std::string installId,
                                             ServiceOptions options) {
  bool enabled = false;
  std::optional<std::string> text;
  try {
    text = readFileIfExists(configPath);
  } catch (const Error& e) {
    throw wrap("read lan config", e);
  }
  if (text) {
    // Errors of shape are thrown inside the try so that they get the same prefix as syntax errors:
    // {"lan_enabled": 1} ends as "parse lan config: lan_enabled is not a boolean". A missing key
    // or a null leaves the switch off.
    try {
      auto j = nlohmann::json::parse(*text);
      if (!j.is_object()) throw Error("not a JSON object");
      if (auto it = j.find("lan_enabled"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean()) throw Error("lan_enabled is not a boolean");
        enabled = it->get<bool>();
      }
    } catch (const std::exception& e) {
      throw Error(std::string("parse lan config: ") + e.what());
    }
  }
  return std::make_shared<Service>(std::move(configPath), std::move(port), std::move(installId), std::move(options),
                                   enabled);
}

Service::Service(fs::path configPath, std::string port, std::string installId, ServiceOptions options, bool enabled)
    : configPath_(std::move(configPath)),
      port_(std::move(port)),
      installId_(std::move(installId)),
      opts_(std::move(options)),
      enabled_(enabled) {}

Service::~Service() { Stop(); }

void Service::Start(std::stop_token stop, ServerHooks server) {
  std::lock_guard lk(mu_);
  if (started_ || stopped_) return;
  started_ = true;
  server_ = std::move(server);
  syncLocked();
  // The task waits for the mutex held here, so it starts after this first sync.
  // Stop() wakes it through the flag; the outer stop through the token.
  task_ = std::jthread([this, stop] {
    std::unique_lock lk(mu_);
    while (!stopped_ && !stop.stop_requested()) {
      // Returns the predicate's value: true after Stop(), false after a full period or a stop
      // request, so the token is tested again below.
      if (wake_.wait_for(lk, stop, opts_.syncEvery, [&] { return stopped_; })) break;
      if (stop.stop_requested()) break;
      syncLocked();
    }
    stopAnnouncementLocked();
  });
}

void Service::Stop() {
  std::jthread task;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
    // Without hooks, a later syncLocked returns at its first line.
    server_ = {};
    stopAnnouncementLocked();
    // Drops only the tracking; closeListener is not called here.
    listeners_.clear();
    task = std::move(task_);
    wake_.notify_all();
  }
  if (task.joinable()) task.join();  // outside the mutex, which the task takes
}

// Compares the wanted addresses with the open listeners. With A and B open and B and C wanted, A
// is closed, B keeps its connections and C is opened. With the switch off nothing is wanted, so
// all are closed.
void Service::syncLocked() {
  if (!server_.serve || stopped_) return;
  std::vector<Address> wanted;
  if (enabled_) {
    try {
      wanted = opts_.addresses(port_);
    } catch (const std::exception& e) {
      log::printf("lan: list addresses: {}", e.what());
      // A failed listing is not an empty one: the open listeners and the announcement stay as they
      // are.
      return;
    }
  }
  lastAddresses_ = wanted;
  auto isWanted = [&](const std::string& ip) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const Address& a) { return a.ip == ip; });
  };

  for (auto it = listeners_.begin(); it != listeners_.end();) {
    if (isWanted(it->first)) {
      ++it;
      continue;
    }
    std::shared_ptr<TrackingListener> l = it->second;
    it = listeners_.erase(it);
    {
      std::lock_guard lk(l->mu);
      l->closed = true;
    }
    server_.closeListener(l->serverId);
    // Requests under way get a moment to finish; then what is left is cut.
    std::thread([l, grace = opts_.closeGrace] {
      // The thread holds the tracker and a copy of the grace but nothing of the service, so it may
      // outlive the service.
      std::this_thread::sleep_for(grace);
      std::vector<std::shared_ptr<TrackedConn>> left;
      {
        std::lock_guard lk(l->mu);
        for (auto& [p, c] : l->conns) left.push_back(c);
        // The connections are collected under the mutex and closed after it is released.
        l->conns.clear();
      }
      for (auto& c : left)
        if (c->closeConn) c->closeConn();
    }).detach();
    log::printf("🌐 LAN listener closed: {}", l->ip);
  }

  for (const auto& a : wanted) {
    if (listeners_.count(a.ip)) continue;
    std::string hostPort = (a.ip.find(':') != std::string::npos ? "[" + a.ip + "]" : a.ip) + ":" + port_;
    http::Listener socket;
    try {
      socket = http::Listener::listen(hostPort);
    } catch (const std::exception& e) {
      log::printf("lan: listen on {}: {}", hostPort, e.what());
      // The address stays out of listeners_, so the next sync tries it again; the other addresses
      // go on.
      continue;
    }
    auto l = std::make_shared<TrackingListener>();
    l->ip = a.ip;
    try {
      // Connections it accepts wait for the service mutex (held here) before
      // they are marked, so none is seen before the listener is known.
      l->serverId = server_.serve(std::move(socket));
    } catch (const std::exception& e) {
      log::printf("lan: serve {}: {}", hostPort, e.what());
      continue;
    }
    listeners_[a.ip] = l;
    log::printf("🌐 LAN listener open: http://{}", hostPort);
  }

  std::vector<std::string> ips;
  for (auto& [ip, l] : listeners_) ips.push_back(ip);
  updateAnnouncementLocked(ips);
}

void Service::stopAnnouncementLocked() {
  if (announcement_) {
    announcement_->Stop();
    announcement_.reset();
    log::line("📣 Stopped advertising");
  }
  announcedIPs_.clear();
  announcedHost_.clear();
}

void Service::updateAnnouncementLocked(const std::vector<std::string>& given) {
  std::vector<std::string> ips = given;
  std::sort(ips.begin(), ips.end());
  // Nothing to do when the addresses are the same and an announcement exists exactly when there
  // are addresses. A failed attempt below leaves announcedIPs_ empty, so the next sync tries
  // again.
  if (ips == announcedIPs_ && (announcement_ != nullptr) == !ips.empty()) return;
  stopAnnouncementLocked();
  if (ips.empty()) return;

  int port = 0;
  try {
    size_t used = 0;
    port = std::stoi(port_, &used);
    // stoi stops at the first character that is no digit: "8787x" uses 4 of 5 characters and is
    // rejected here.
    if (used != port_.size() || port <= 0 || port > 65535) throw std::out_of_range("out of range");
  } catch (const std::exception& e) {
    log::printf("lan: mdns: bad port {}: {}", quote(port_), e.what());
    return;
  }
  mdns::ServiceInfo info;
  info.instance = kInstanceName;
  info.type = kServiceType;
  info.port = static_cast<uint16_t>(port);
  info.txt = {"v=1", "path=/", "id=" + installId_};
  info.mdnsPort = opts_.mdnsPort;
  for (const auto& a : lastAddresses_) {
    // An address whose listener could not be opened is not advertised.
    if (std::find(ips.begin(), ips.end(), a.ip) == ips.end()) continue;
    unsigned idx = ::if_nametoindex(a.interface.c_str());
    if (idx == 0) {
      log::printf("lan: mdns: interface {} not found", a.interface);
      continue;
    }
    auto it = std::find_if(info.interfaces.begin(), info.interfaces.end(),
                           [&](const mdns::ServiceInfo::Interface& i) { return i.index == idx; });
    if (it == info.interfaces.end()) info.interfaces.push_back({idx, {a.ip}});
    else it->ips.push_back(a.ip);
  }
  if (info.interfaces.empty()) {
    log::line("lan: mdns: no interface carries the listening addresses");
    return;
  }
  std::string host;
  try {
    host = opts_.hostname();
  } catch (const std::exception& e) {
    log::printf("lan: mdns: {}", e.what());
    return;
  }
  // Removes the six characters of ".local", so "frontdesk.local" becomes "frontdesk"; the suffix
  // is put back for announcedHost_. A name that is only ".local" is left whole rather than made
  // empty.
  info.host = host.size() > 6 && host.ends_with(".local") ? host.substr(0, host.size() - 6) : host;
  try {
    announcement_ = std::make_unique<mdns::Responder>(info);
  } catch (const std::exception& e) {
    log::printf("lan: mdns register: {}", e.what());
    return;
  }
  announcedIPs_ = ips;
  announcedHost_ = info.host + ".local";
  log::printf("📣 Advertising {}; main computer at http://{}:{} ({})", kServiceType, announcedHost_, port_,
              listText(ips));
}

// The file is written before the switch changes in memory, so a failed save throws with the old
// state still in force.
lan::Status Service::SetEnabled(bool on) {
  std::lock_guard lk(mu_);
  std::string text;
  try {
    text = nlohmann::json{{"lan_enabled", on}}.dump(2);
  } catch (const std::exception& e) {
    throw Error(std::string("encode lan config: ") + e.what());
  }
  try {
    writeFileAtomic(configPath_, text, 0600, configPath_.filename().string() + ".tmp-");
  } catch (const Error& e) {
    throw wrap("save lan config", e);
  }
  enabled_ = on;
  log::line(on ? "🌐 LAN mode enabled" : "🌐 LAN mode disabled");
  syncLocked();
  return statusLocked();
}

lan::Status Service::Status() {
  std::lock_guard lk(mu_);
  return statusLocked();
}

lan::Status Service::statusLocked() {
  lan::Status s;
  // Listed afresh rather than taken from lastAddresses_, so a new address shows here before the
  // next sync opens it. An exception from the listing reaches the caller.
  s.addresses = opts_.addresses(port_);
  for (auto& [ip, l] : listeners_) s.listening.push_back(ip);
  s.lan_enabled = enabled_;
  s.port = port_;
  if (announcement_ && !announcedHost_.empty()) {
    std::string host = announcedHost_.find(':') != std::string::npos ? "[" + announcedHost_ + "]" : announcedHost_;
    s.hostname_url = "http://" + host + ":" + port_;
  }
  return s;
}

// Two connections from one remote address count once, even over different listeners. Connections
// in their closing grace are not counted, as their listener has left the map.
std::pair<bool, int> Service::Summary() {
  std::lock_guard lk(mu_);
  std::set<std::string> remotes;
  for (auto& [ip, l] : listeners_) {
    std::lock_guard ll(l->mu);
    for (auto& [p, c] : l->conns) remotes.insert(c->remoteIP);
  }
  return {!listeners_.empty(), static_cast<int>(remotes.size())};
}

void Service::ConnContext(http::ConnContext& ctx) {
  if (ctx.listener == 0) return;  // the loopback listener
  auto mark = std::make_shared<LanConnMark>();
  mark->conn = std::make_shared<TrackedConn>();
  mark->conn->remoteIP = ctx.remoteAddress;
  mark->conn->closeConn = ctx.closer();
  // Stays true when the listener has already left the map, as for a connection accepted just
  // before its address was dropped.
  bool refuse = true;
  {
    std::lock_guard lk(mu_);
    for (auto& [ip, l] : listeners_) {
      if (l->serverId != ctx.listener) continue;
      std::lock_guard ll(l->mu);
      if (!l->closed) {
        l->conns[mark->conn.get()] = mark->conn;
        mark->listener = l;
        refuse = false;
      }
      break;
    }
  }
  // Marked even when refused, so that nothing it might still carry counts as local.
  ctx.setValue(kLanConnKey, mark);
  if (refuse) ctx.close();
}

// Needs no service instance and no lock. A request without a connection counts as local.
bool Service::FromLAN(const http::Request& req) {
  if (!req.conn) return false;
  return req.conn->listener != 0 || markOf(req.conn.get()) != nullptr;
}

// The test and the recording share one hold of the mutex with CloseDevice's revocation: either the
// device is recorded first and CloseDevice finds it, or the revocation is seen here. A request
// without a mark is admitted but not recorded.
bool Service::AdmitDevice(http::Request& req, const std::string& deviceId) {
  std::lock_guard lk(mu_);
  if (revoked_.count(deviceId)) return false;
  if (auto mark = markOf(req.conn.get())) {
    // Most requests of a connection come from the device already recorded on it.
    auto current = mark->conn->device.load();
    if (!current || *current != deviceId) mark->conn->device.store(std::make_shared<const std::string>(deviceId));
  }
  return true;
}

void Service::CloseDevice(const std::string& deviceId) {
  std::vector<std::shared_ptr<TrackedConn>> found;
  {
    std::lock_guard lk(mu_);
    revoked_.insert(deviceId);
    for (auto& [ip, l] : listeners_) {
      std::lock_guard ll(l->mu);
      for (auto it = l->conns.begin(); it != l->conns.end();) {
        auto dev = it->second->device.load();
        if (dev && *dev == deviceId) {
          found.push_back(it->second);
          // Removed at once, so Summary stops counting it before the connection has really ended.
          it = l->conns.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  for (auto& c : found)
    if (c->closeConn) c->closeConn();
  if (!found.empty()) log::printf("🔌 Closed {} connection(s) of revoked device {}", found.size(), deviceId);
}

}  // namespace tovrel::lan
