/*
 * Turns setup records into JSON and pairs the error for a finished setup with a check that knows
 * it by the shared sentinel, whatever its text.
 */
#include "setup/types.h"

#include <nlohmann/json.hpp>

namespace tovrel::setup {

namespace {
const Sentinel kAlreadyComplete{"setup is already complete"};
}

Error errAlreadyComplete() { return Error(kAlreadyComplete, ErrorKind::Conflict); }
bool isAlreadyComplete(const Error& e) { return e.is(kAlreadyComplete); }

void to_json(nlohmann::json& j, const Result& r) {
  j = {{"access_token", r.access_token}, {"refresh_token", r.refresh_token}, {"recovery_key", r.recovery_key}};
  // Clients must expect this key to be missing.
  if (!r.backup_key.empty()) j["backup_key"] = r.backup_key;
}

void to_json(nlohmann::json& j, const MainComputer& m) { j = {{"name", m.name}, {"url", m.url}}; }

}  // namespace tovrel::setup
