// The network routes: GET and PUT "/system/network", registered by the launcher
// into the administrators' group. Stateless apart from the service it holds.
#pragma once

#include <memory>

#include "http/router.h"
#include "lan/service.h"

namespace tovrel::lan {

void RegisterRoutes(http::RouteGroup& group, std::shared_ptr<Service> service);

}  // namespace tovrel::lan
