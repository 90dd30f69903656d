// HTTP endpoints of the daily postings: run a day's postings now, or refresh
// today's. Both run on the request's thread and answer when done. Stateless;
// safe for concurrent use.
#pragma once

#include <memory>

#include "http/module_routes.h"
#include "http/router.h"
#include "scheduler/scheduler.h"

namespace tovrel::scheduler {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Scheduler> s) : s_(std::move(s)) {}
  // POST /scheduler/trigger-daily, POST /scheduler/refresh-now
  void RegisterRoutes(const http::RouteGroup& g);

 private:
  std::shared_ptr<Scheduler> s_;
};

// The module's routes, on the "cashbook" group of the route table.
http::ModuleRoutes Routes(std::shared_ptr<Scheduler> s);

}  // namespace tovrel::scheduler
