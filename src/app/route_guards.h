// The web client's copy of the route table: every group with its guard and its
// routes, as the TypeScript module web/src/generated/route-guards.ts. The web
// client's page guards read it instead of copying permission lists. Pure apart
// from building the modules (which opens nothing).
#pragma once

#include <string>
#include <vector>

#include "app/routes.h"

namespace tovrel::app {

inline constexpr const char* kRouteGuardsFile = "web/src/generated/route-guards.ts";

// The routes of the server's own modules group by group, built without a
// database (the launcher's AdminRoutes are not part of it).
std::vector<GroupRoutes> serverRouteListing();

// The TypeScript module for a listing.
std::string renderRouteGuards(const std::vector<GroupRoutes>& listing);

}  // namespace tovrel::app
