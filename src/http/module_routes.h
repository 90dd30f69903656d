// What a module hands the server assembly: batches of its routes, each under the
// name of the route-table group that gives it a path prefix and a guard. The
// module says where its routes go; the route table (app/route_table.cpp) says
// who may call them. Plain values, built once at start.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "http/router.h"

namespace tovrel::http {

using AddRoutes = std::function<void(const RouteGroup&)>;

struct ModuleRoutes {
  std::string module;  // "rooms"
  std::vector<std::pair<std::string, AddRoutes>> groups{};  // in registration order

  ModuleRoutes& on(std::string group, AddRoutes add) {
    groups.emplace_back(std::move(group), std::move(add));
    return *this;
  }
};

}  // namespace tovrel::http
