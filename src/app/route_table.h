// The route table: every group of routes the API serves, in registration order,
// with the path it lies under and the guard that protects it. Modules put their
// routes on these groups by name (http::ModuleRoutes); the web client's page
// guards are generated from the permission codes here. Immutable data.
#pragma once

#include <string_view>
#include <vector>

namespace tovrel::app {

enum class Access {
  Open,            // no token
  LocalRequest,    // requests made on this computer only (first-run setup, recovery)
  Token,           // a valid access token
  Permission,      // a valid access token holding at least one of the codes
  InternalSecret,  // the internal-secret header of the AI service
};

// Whether a group exists in a run.
enum class When {
  Always,
  Local,     // Options.Local is set (the desktop)
  AiSecret,  // AI_SERVICE_SECRET is set
};

struct RouteGroupSpec {
  std::string_view name;                  // what modules register on ("rooms.read")
  std::string_view path;                  // the group's prefix from the server's root
  Access access;
  std::vector<std::string_view> anyOf{};  // Access::Permission: the caller needs one of these
  When when = When::Always;
  // Access::LocalRequest: the 403's text for a request from elsewhere; empty:
  // setup's own.
  std::string_view localRefusal{};
};

const std::vector<RouteGroupSpec>& routeTable();

}  // namespace tovrel::app
