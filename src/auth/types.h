// Records of the identity subsystem (users, roles, permissions) with their JSON
// form, and the outcome of a log-in. Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tovrel::auth {

struct Permission {
  uint64_t id = 0;
  std::string key;
  std::string description;
  std::string created_at;
  std::string updated_at;
};

struct Role {
  uint64_t id = 0;
  std::string name;
  std::string description;
  uint64_t created_by_id = 0;
  bool is_system = false;  // never sent
  std::string created_at;
  std::string updated_at;
  std::vector<Permission> permissions;
};

struct User {
  uint64_t id = 0;
  std::string email;
  std::string name;
  std::string phone;
  std::string password_hash;  // never sent
  bool password_change_required = false;
  bool is_system = false;  // never sent
  std::string created_at;
  std::string updated_at;
  std::vector<Role> roles;
};

// Access token, refresh token and the user they were issued for.
struct Session {
  std::string access_token;
  std::string refresh_token;
  User user;
};

void to_json(nlohmann::json& j, const Permission& p);
void to_json(nlohmann::json& j, const Role& r);
void to_json(nlohmann::json& j, const User& u);
// {"id", "email", "name"}: what the log-in answer shows of the user.
nlohmann::json briefUser(const User& u);

// Each permission key once, in role order then permission order, empty keys skipped.
std::vector<std::string> flattenPermissions(const User& u);

// Trim and lower-case (e-mail addresses and permission keys).
std::string normalizeKey(std::string_view s);

}  // namespace tovrel::auth
