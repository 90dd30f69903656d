// The backup routes of the administration group: list, status, make, delete,
// and the backup key for requests made on the main computer itself. Stateless;
// the service it calls is thread-safe.
#pragma once

#include <functional>
#include <memory>

#include "http/router.h"
#include "localbackup/service.h"

namespace tovrel::localbackup {

// Whether a request was made on this computer (not over the network).
using IsLocalFn = std::function<bool(const http::Request&)>;

void RegisterRoutes(const http::RouteGroup& g, std::shared_ptr<Service> svc, IsLocalFn isLocal);

}  // namespace tovrel::localbackup
