/*
 * Gives the LAN types their JSON form; nlohmann finds these functions by argument type, so a
 * Status converts its list of Address through the first one.
 */
#include "lan/types.h"

#include <nlohmann/json.hpp>

namespace tovrel::lan {

void to_json(nlohmann::json& j, const Address& a) {
  j = nlohmann::json{{"interface", a.interface}, {"ip", a.ip}, {"url", a.url}};
}

void to_json(nlohmann::json& j, const Status& s) {
  j = nlohmann::json{{"lan_enabled", s.lan_enabled},
                     {"port", s.port},
                     {"addresses", s.addresses},
                     {"listening", s.listening}};
  // Left out rather than sent empty; statusLocked fills it only while an announcement runs.
  if (!s.hostname_url.empty()) j["hostname_url"] = s.hostname_url;
}

void to_json(nlohmann::json& j, const Found& f) {
  j = nlohmann::json{{"id", f.id},     {"instance", f.instance}, {"host", f.host},
                     {"ips", f.ips},   {"port", f.port},         {"urls", f.urls}};
}

}  // namespace tovrel::lan
