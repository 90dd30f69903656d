// The fixed permission catalogue and the built-in roles that the administrator
// bootstrap writes. Constant data.
#pragma once

#include <string>
#include <vector>

namespace tovrel::auth {

struct PermissionSpec {
  const char* key;
  const char* description;
};

// The 40 codes in their creation order (which fixes their IDs on a fresh database).
const std::vector<PermissionSpec>& permissionCatalogue();

struct RoleSpec {
  const char* name;
  const char* description;
  std::vector<std::string> keys;  // in the order given to the role
};

const RoleSpec& adminRole();
const std::vector<RoleSpec>& staffRoles();  // "POS Operator", "Front Desk"

constexpr const char* kSuperAdminRole = "super_admin";
constexpr const char* kSuperAdminDescription = "software vendor system administrator";
// Held only by the vendor account; staff can never grant it.
constexpr const char* kVendorOnlyPermission = "ai:credits:manage";
constexpr const char* kLocationPermissionPrefix = "inventory:location:";

}  // namespace tovrel::auth
