// Records of the LAN service: the switch kept in "network.json", the addresses
// this computer could serve on, the status the network routes answer, and the
// main computers found on the network. Plain values.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tovrel::lan {

constexpr const char* kServiceType = "_tovrel._tcp";
constexpr const char* kInstanceName = "Tovrel Hotel";

struct Config {
  bool lan_enabled = false;
};

struct Address {
  std::string interface, ip, url;
  bool operator==(const Address&) const = default;
};
void to_json(nlohmann::json& j, const Address& a);

struct Status {
  bool lan_enabled = false;
  std::string port;
  std::vector<Address> addresses;
  std::vector<std::string> listening;
  std::string hostname_url;  // left out when empty
};
void to_json(nlohmann::json& j, const Status& s);

struct Found {
  std::string id, instance, host;
  std::vector<std::string> ips;
  int port = 0;
  std::vector<std::string> urls;
};
void to_json(nlohmann::json& j, const Found& f);

}  // namespace tovrel::lan
