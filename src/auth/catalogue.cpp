/*
 * Builds the permission list and the built-in roles as function-local statics, made on first call
 * and handed out by reference from then on. adminRole copies its keys from permissionCatalogue by
 * position, while staffRoles spells its keys out as text. Reordering the list therefore changes
 * what the administrator gets but leaves the staff roles as they are.
 */
#include "auth/catalogue.h"

namespace tovrel::auth {

// New codes belong at the end: one inserted earlier would shift each later position and with it
// the keys adminRole copies. A code appended as number 41 does not reach the administrator until
// the ranges there are extended.
const std::vector<PermissionSpec>& permissionCatalogue() {
  static const std::vector<PermissionSpec> c = {
      {"permissions:create", "create permissions"},
      {"roles:create", "create roles"},
      {"users:create", "create users"},
      {"users:assign_role", "assign roles to users"},
      {"inventory:items:manage",
       "manage inventory items, categories, locations, suppliers, recipes, and adjustment tickets"},
      {"inventory:purchase_orders:manage", "create and manage purchase orders"},
      {"inventory:purchase_orders:approve", "approve or reject purchase orders"},
      {"inventory:requisitions:manage", "create and fulfil stock transfer requests between locations"},
      {"inventory:requisitions:approve", "approve or reject internal stock requisitions"},
      {"inventory:stock:adjust", "directly adjust inventory stock levels"},
      {"inventory:stock:approve", "approve or reject stock adjustment tickets"},
      {"rooms:manage", "create and manage room types and rooms"},
      {"housekeeping:manage", "create and manage housekeeping workflows"},
      {"reservations:view", "view reservations and guest details"},
      {"reservations:manage", "create and manage reservations, check-in, and check-out"},
      {"reservations:approve", "approve reservations"},
      {"billing:view", "view bills and payment history"},
      {"billing:manage", "create bills, record payments, finalize, and void"},
      {"pos:menu:manage", "create and manage POS menu items"},
      {"pos:orders:view", "view POS orders"},
      {"pos:orders:manage", "create and manage POS orders"},
      {"pos:comp", "create complimentary (no-charge / house) POS orders"},
      {"cashbook:manage", "create and manage cashbook entries"},
      {"settings:manage", "manage business settings, tax, discount, and logo"},
      {"reports:view", "view reports and analytics"},
      {"rooms:view", "read-only access to room list and occupied rooms"},
      {"inventory:department:manage", "manage inventory for assigned department locations only"},
      {"page:dashboard", "show Dashboard page in sidebar navigation"},
      {"page:pos", "show POS page in sidebar navigation"},
      {"page:menu", "show Menu page in sidebar navigation"},
      {"page:billing", "show Billing page in sidebar navigation"},
      {"page:reservations", "show Reservations page in sidebar navigation"},
      {"page:rooms", "show Rooms page in sidebar navigation"},
      {"page:accounting", "show Accounting page in sidebar navigation"},
      {"page:reports", "show Reports page in sidebar navigation"},
      {"page:settings", "show Settings page in sidebar navigation"},
      {"page:access", "show Access Control page in sidebar navigation"},
      {"page:inventory", "show Inventory section in sidebar navigation"},
      {"ai:assistant:use", "use the AI inventory assistant"},
      {"ai:credits:manage", "top up and audit system AI credits (software vendor only)"},
  };
  return c;
}

// Collects 12 + 1 + 13 + 13 = 39 of the 40 codes. The loops count codes from 1, hence the index i
// - 1.
const RoleSpec& adminRole() {
  static const RoleSpec r = [] {
    const auto& c = permissionCatalogue();
    RoleSpec role{"admin", "system administrator", {}};
    // Codes 1-12, then "rooms:view" (26), then 13-25, then 27-39.
    for (int i = 1; i <= 12; ++i) role.keys.push_back(c[i - 1].key);
    // Index 25 is the 26th code, "rooms:view". It becomes the role's 13th key, directly after
    // "rooms:manage", and the next loop stops at 25 so that it is not added twice.
    role.keys.push_back(c[25].key);
    for (int i = 13; i <= 25; ++i) role.keys.push_back(c[i - 1].key);
    // The last index used is 38, "ai:assistant:use". Stopping there keeps out code 40,
    // "ai:credits:manage", which kVendorOnlyPermission reserves for the vendor account; raising
    // the bound to 40 would hand it to every administrator.
    for (int i = 27; i <= 39; ++i) role.keys.push_back(c[i - 1].key);
    return role;
  }();
  return r;
}

// Each key must match a catalogue key letter for letter, since it is plain text and the compiler
// cannot catch a misspelling.
const std::vector<RoleSpec>& staffRoles() {
  static const std::vector<RoleSpec> r = {
      {"POS Operator",
       "full POS access \xE2\x80\x94 create orders, manage menu, view billing",
       {"page:pos", "page:menu", "page:billing", "pos:orders:manage", "pos:orders:view", "pos:menu:manage",
        "billing:manage", "billing:view", "reservations:view", "rooms:view"}},
      {"Front Desk",
       "reservations and billing \xE2\x80\x94 check-in, check-out, payments (no approve)",
       {"page:reservations", "page:billing", "page:rooms", "reservations:manage", "reservations:view",
        "billing:manage", "billing:view", "rooms:manage"}},
  };
  return r;
}

}  // namespace tovrel::auth
