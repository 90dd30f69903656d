/*
 * Holds the API's access rules as one constant list, so that a change of who may call what is a
 * change of data here. registerRoutes walks the list from top to bottom, drops the entries whose
 * condition does not hold in this run, and puts each remaining group's routes behind the guard its
 * entry asks for. listRoutes walks the same list without dropping or guarding anything, and the
 * web client's generated copy is rendered from that. Modules refer to an entry by its exact name,
 * so renaming one here means renaming it in the modules too.
 */
#include "app/route_table.h"

namespace tovrel::app {

namespace {
// Many groups share this prefix and still differ in their guards: rooms.read and rooms.manage both
// lie under /api/v1, but each has its own codes. guardSteps in routes.cpp tests for the same text
// as a literal, so the two must change together.
constexpr std::string_view kApi = "/api/v1";
// Groups here lie directly under the server's root. The empty path does not start with /api/v1, so
// guardSteps gives them no query text check.
constexpr std::string_view kRoot = "";
constexpr auto Open = Access::Open;
constexpr auto Token = Access::Token;
// An entry with one code and an entry with several get different steps in accessSteps, but both
// are written the same way here, as a list.
constexpr auto Permission = Access::Permission;
}  // namespace

// Names must be unique: a second entry with the same name would have the modules' routes for it
// added again. Trailing fields left out mean no codes, When::Always and the default refusal text.
// Names, guards, codes and their order all show up in the generated TypeScript, so an edit to them
// makes that file stale until it is regenerated.
const std::vector<RouteGroupSpec>& routeTable() {
  // Which module registers what on each group is said by the module
  // (<module>/handler.h, Routes); a group nobody registers on serves nothing.
  static const std::vector<RouteGroupSpec> table = {
      // Public routes.
      {"identity.public", "/api/v1/auth", Open},
      {"devices.public", kApi, Open},
      {"agents.socket", kApi, Open},  // the agent presents a device token
      {"public.upload", kRoot, Open},
      {"uploads", kRoot, Open},
      {"setup", "/api/v1/setup", Access::LocalRequest, {}, When::Local},
      // Recovery with a key resets a password without a log-in: like setup, never
      // from another computer or from a web page's script.
      {"identity.recover", kApi, Access::LocalRequest, {}, When::Local,
       "account recovery is only available on the main computer"},

      // Authenticated routes.
      {"identity.self", kApi, Token},
      {"identity.recovery-key", kApi, Token, {}, When::Local},
      {"identity.read", kApi, Permission, {"permissions:create", "roles:create", "users:create", "users:assign_role"}},
      {"identity.permissions", kApi, Permission, {"permissions:create"}},
      {"identity.roles", kApi, Permission, {"roles:create"}},
      {"identity.users", kApi, Permission, {"users:create"}},
      {"identity.user-roles", kApi, Permission, {"users:assign_role"}},
      {"inventory.read", kApi, Permission, {"inventory:items:manage", "inventory:department:manage"}},
      {"inventory.manage", kApi, Permission, {"inventory:items:manage"}},
      {"inventory.locations.read", kApi, Permission, {"inventory:items:manage", "inventory:department:manage"}},
      {"inventory.purchasing", kApi, Permission, {"inventory:purchase_orders:manage"}},
      {"inventory.purchasing.approve", kApi, Permission, {"inventory:purchase_orders:approve"}},
      {"inventory.requisitions", kApi, Permission, {"inventory:requisitions:manage"}},
      {"inventory.requisitions.read", kApi, Permission,
       {"inventory:requisitions:manage", "inventory:requisitions:approve"}},
      {"inventory.requisitions.approve", kApi, Permission, {"inventory:requisitions:approve"}},
      {"inventory.adjust", kApi, Permission, {"inventory:stock:adjust", "inventory:items:manage"}},
      {"inventory.adjust.approve", kApi, Permission, {"inventory:stock:approve"}},
      {"ai.balance", kApi, Permission, {"ai:assistant:use"}},
      {"ai.credits", kApi, Permission, {"ai:credits:manage"}},
      {"rooms.read", kApi, Permission,
       {"rooms:manage", "rooms:view", "pos:orders:manage", "reservations:view", "reservations:manage",
        "reservations:approve"}},
      {"rooms.manage", kApi, Permission, {"rooms:manage"}},
      {"rooms.calendar", kApi, Permission,
       {"rooms:manage", "rooms:view", "reservations:view", "reservations:manage", "reservations:approve"}},
      {"housekeeping", kApi, Permission, {"housekeeping:manage"}},
      {"reservations.read", kApi, Permission,
       {"reservations:view", "reservations:manage", "reservations:approve", "pos:orders:manage"}},
      {"reservations.manage", kApi, Permission, {"reservations:manage"}},
      {"reservations.approve", kApi, Permission, {"reservations:approve"}},
      {"billing.read", kApi, Permission, {"billing:view", "billing:manage"}},
      {"billing.manage", kApi, Permission, {"billing:manage"}},
      {"pos.menu.manage", kApi, Permission, {"pos:menu:manage"}},
      {"pos.menu.read", kApi, Permission, {"pos:menu:manage", "billing:manage", "billing:view", "pos:orders:manage"}},
      {"pos.orders.read", kApi, Permission, {"pos:orders:view", "pos:orders:manage", "billing:view", "billing:manage"}},
      {"pos.orders.manage", kApi, Permission, {"pos:orders:manage"}},
      {"cashbook", kApi, Permission, {"cashbook:manage"}},  // cashbook and /scheduler routes
      {"settings.read", kApi, Token},
      {"settings.manage", kApi, Permission, {"settings:manage"}},  // settings, devices, printing, AdminRoutes
      {"printing", kApi, Token},
      {"notifications", kApi, Token},
      {"qz", kApi, Token},  // only when QZ signing is set up
      {"dashboard", kApi, Token},
      {"reports", "/api/v1/reports", Permission, {"reports:view"}},

      // The notification socket authenticates itself; the AI service has its secret.
      {"notifications.socket", kApi, Open},
      {"internal.ai", "/internal/ai", Access::InternalSecret, {}, When::AiSecret},
  };
  // Built on the first call and kept until the program ends. listRoutes hands out pointers to
  // these entries, which stay valid for that reason.
  return table;
}

}  // namespace tovrel::app
