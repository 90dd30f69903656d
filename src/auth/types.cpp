#include "auth/types.h"

#include <set>
#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace tovrel::auth {

void to_json(nlohmann::json& j, const Permission& p) {
  j = {{"id", p.id}, {"key", p.key}, {"description", p.description}, {"created_at", p.created_at},
       {"updated_at", p.updated_at}};
}

void to_json(nlohmann::json& j, const Role& r) {
  j = {{"id", r.id}, {"name", r.name}, {"description", r.description}, {"created_by_id", r.created_by_id},
       {"created_at", r.created_at}, {"updated_at", r.updated_at}};
  if (!r.permissions.empty()) j["permissions"] = r.permissions;
}

void to_json(nlohmann::json& j, const User& u) {
  j = {{"id", u.id}, {"email", u.email}, {"name", u.name}, {"phone", u.phone},
       {"password_change_required", u.password_change_required}, {"created_at", u.created_at},
       {"updated_at", u.updated_at}};
  if (!u.roles.empty()) j["roles"] = u.roles;
}

nlohmann::json briefUser(const User& u) { return {{"id", u.id}, {"email", u.email}, {"name", u.name}}; }

std::vector<std::string> flattenPermissions(const User& u) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& r : u.roles)
    for (auto& p : r.permissions)
      if (!p.key.empty() && seen.insert(p.key).second) out.push_back(p.key);
  return out;
}

std::string normalizeKey(std::string_view s) { return toLower(trim(s)); }

}  // namespace tovrel::auth
