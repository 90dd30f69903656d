#include "app/route_guards.h"

#include "app/modules.h"

namespace tovrel::app {

namespace {

const char* accessName(Access a) {
  switch (a) {
    case Access::Open: return "open";
    case Access::LocalRequest: return "local";
    case Access::Token: return "token";
    case Access::Permission: return "permission";
    case Access::InternalSecret: return "internal";
  }
  return "";
}

std::string singleQuoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

std::vector<GroupRoutes> serverRouteListing() {
  Options opts;
  // Every group the server can serve: the desktop's local-only ones too.
  opts.Local = [](const http::Request&) { return true; };
  ModuleDeps deps;
  deps.opts = &opts;
  return listRoutes(buildModules(deps).routes);
}

std::string renderRouteGuards(const std::vector<GroupRoutes>& listing) {
  std::string out =
      "// Generated from the server's route table (src/app/route_table.cpp) by\n"
      "// tovrel-route-guards; do not edit. Refresh it with `make route-guards`; a test\n"
      "// fails while it is stale.\n"
      "\n"
      "export type Access = 'open' | 'local' | 'token' | 'permission' | 'internal';\n"
      "\n"
      "export interface RouteGroupGuard {\n"
      "  /** open: no sign-in; local: this computer only; token: any signed-in caller;\n"
      "   *  permission: a signed-in caller holding one of anyOf; internal: the AI service. */\n"
      "  readonly access: Access;\n"
      "  readonly anyOf: readonly string[];\n"
      "  readonly routes: readonly string[];\n"
      "}\n"
      "\n"
      "/** Every route group of the API in registration order, with its guard and routes. */\n"
      "export const ROUTE_GROUPS = {\n";
  for (const auto& g : listing) {
    out += "  " + singleQuoted(g.group->name) + ": {\n";
    out += "    access: " + singleQuoted(accessName(g.group->access)) + ",\n";
    out += "    anyOf: [";
    for (size_t i = 0; i < g.group->anyOf.size(); ++i) out += (i ? ", " : "") + singleQuoted(g.group->anyOf[i]);
    out += "],\n";
    if (g.routes.empty()) {
      out += "    routes: [],\n";
    } else {
      out += "    routes: [\n";
      for (const auto& r : g.routes) out += "      " + singleQuoted(r.method + " " + r.path) + ",\n";
      out += "    ],\n";
    }
    out += "  },\n";
  }
  out +=
      "} as const satisfies Record<string, RouteGroupGuard>;\n"
      "\n"
      "export type RouteGroup = keyof typeof ROUTE_GROUPS;\n";
  return out;
}

}  // namespace tovrel::app
