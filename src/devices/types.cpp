/*
 * Gives the module's times and values their outward form: RFC 3339 text and JSON. The library
 * finds the to_json overloads by argument type, so a Claim can embed a Device directly. The
 * repository uses rfc3339 for its time parameters too.
 */
#include "devices/types.h"

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tovrel::devices {

const Sentinel ErrTooManyPending{"too many pending pairing requests"};

namespace {
// Keeps the key with a null instead of dropping it.
template <typename T>
nlohmann::json nullable(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
}  // namespace

std::string rfc3339(TimePoint t) {
  using namespace std::chrono;
  auto us = time_point_cast<microseconds>(t);
  // Rounds down, so the fraction is not negative even before 1970: -0.25 s becomes -1 s plus 0.75
  // s.
  auto secs = floor<seconds>(us);
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (auto frac = (us - secs).count(); frac > 0) {
    // 250000 microseconds give ".25" and 5000 give ".005"; a whole second gets no fraction.
    std::string f = fmt::format("{:06}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

// token_hash is left out on purpose of no reader needing it: keep it out of answers.
void to_json(nlohmann::json& j, const Device& d) {
  j = {{"id", d.id},
       {"name", d.name},
       {"platform", nullable(d.platform)},
       {"approved_by", nullable(d.approved_by)},
       {"approved_at", nullable(d.approved_at)},
       {"last_seen_at", nullable(d.last_seen_at)},
       {"last_ip", nullable(d.last_ip)},
       {"revoked_at", nullable(d.revoked_at)},
       {"created_at", d.created_at}};
}

void to_json(nlohmann::json& j, const PairingRequest& r) {
  j = {{"id", r.id},
       {"code", r.code},
       {"device_name", r.device_name},
       {"platform", r.platform},
       {"ip", r.ip},
       {"status", r.status},
       {"created_at", rfc3339(r.created_at)},
       {"expires_at", rfc3339(r.expires_at)}};
}

// Absent values leave out their keys, so a poll that claims nothing answers the status alone.
void to_json(nlohmann::json& j, const Claim& c) {
  j = {{"status", c.status}};
  if (c.device_token) j["device_token"] = *c.device_token;
  if (c.device) j["device"] = *c.device;
}

}  // namespace tovrel::devices
