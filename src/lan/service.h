// The LAN service: the switch in "network.json", one extra HTTP listener on each
// private IPv4 address while the switch is on (followed every 30 s), the
// multicast DNS announcement of those addresses, and the tracking of every
// connection that arrived over a LAN listener (the device gate's test, the
// revocation of a device, the count of connected devices). Thread-safe: one
// service mutex, then each listener's own mutex, never the other way round;
// connections are closed only after both are released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/message.h"
#include "http/server.h"
#include "lan/addresses.h"
#include "lan/types.h"

namespace tovrel::lan {

namespace mdns {
class Responder;
}

struct ServiceOptions {
  std::chrono::milliseconds syncEvery{30000};   // how often listeners follow the addresses
  std::chrono::milliseconds closeGrace{500};    // a closed listener's connections live this long
  uint16_t mdnsPort = 5353;
  std::function<std::vector<Address>(const std::string& port)> addresses = lanAddresses;
  std::function<std::string()> hostname = localHostname;
};

// What the service needs of the HTTP server that serves its listeners.
struct ServerHooks {
  std::function<int(http::Listener)> serve;   // serve one more listener; returns its id
  std::function<void(int id)> closeListener;  // stop accepting on it
};

struct TrackingListener;

class Service {
 public:
  // Reads "network.json" (missing: off). Throws Error("read lan config: ...") or
  // Error("parse lan config: ...").
  static std::shared_ptr<Service> NewService(std::filesystem::path configPath, std::string port,
                                             std::string installId, ServiceOptions options = {});
  Service(std::filesystem::path configPath, std::string port, std::string installId, ServiceOptions options,
          bool enabled);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Called once the server listens: synchronises now and then every period
  // until stop is requested or Stop is called.
  void Start(std::stop_token stop, ServerHooks server);
  // Ends the synchroniser and the announcement; LAN listeners are no longer
  // counted (the server's own shutdown closes them). Idempotent.
  void Stop();

  // Saves the switch, then follows it at once. Throws Error("save lan config: ...") and friends.
  lan::Status SetEnabled(bool on);
  // Throws Error("list interfaces: ...").
  lan::Status Status();
  // Whether any LAN listener is open, and how many distinct remote IPs are
  // connected over LAN listeners.
  std::pair<bool, int> Summary();

  // The server's per-connection hook: marks connections of LAN listeners.
  void ConnContext(http::ConnContext& ctx);
  // Whether the request came over a LAN listener.
  static bool FromLAN(const http::Request& req);
  // The device gate's admission: false for a revoked device; otherwise records
  // the device on the request's connection.
  bool AdmitDevice(http::Request& req, const std::string& deviceId);
  // Revokes a device for the life of the process and closes its connections.
  void CloseDevice(const std::string& deviceId);

  const std::string& installId() const { return installId_; }

 private:
  void syncLocked();
  void updateAnnouncementLocked(const std::vector<std::string>& ips);
  void stopAnnouncementLocked();
  lan::Status statusLocked();

  const std::filesystem::path configPath_;
  const std::string port_;
  const std::string installId_;
  const ServiceOptions opts_;

  std::mutex mu_;
  std::condition_variable_any wake_;
  bool enabled_ = false;
  bool started_ = false, stopped_ = false;
  ServerHooks server_;
  std::map<std::string, std::shared_ptr<TrackingListener>> listeners_;  // by IP
  std::set<std::string> revoked_;
  std::vector<Address> lastAddresses_;
  // The announcer.
  std::unique_ptr<mdns::Responder> announcement_;
  std::vector<std::string> announcedIPs_;
  std::string announcedHost_;  // with ".local"
  std::jthread task_;
};

}  // namespace tovrel::lan
