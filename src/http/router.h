// The router: routes grouped under path prefixes, each group with its own chain
// of pipeline steps, and a chain per request that steps run through with next().
// Fixed path segments win over ":param" segments, which win over "*rest". A path
// that matches no route, or matches only under another method, gets the not-found
// chain. Build the table first, then serve: lookups are read-only and thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace tovrel::http {

class Context;
using HandlerFunc = std::function<void(Context&)>;
using Chain = std::vector<HandlerFunc>;

// One request on its way through its chain of steps and its handler.
class Context {
 public:
  Context(Request& req, Response& res, const Chain* chain) : req(req), res(res), chain_(chain) {}
  Request& req;
  Response& res;

  // Runs the remaining steps and the handler, then returns to the caller.
  void next();
  // No later step or handler runs.
  void abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }
  void abortWithError(int status, std::string_view text) {
    res.error(status, text);
    abort();
  }
  void abortWithStatus(int status) {
    res.noContent(status);
    abort();
  }

 private:
  const Chain* chain_;
  long index_ = -1;
  bool aborted_ = false;
};

// Marks a step or handler that never blocks: no database, no password hashing,
// no file or network I/O, no lock held for long. A request whose whole chain is
// marked runs on the socket thread instead of the handler pool. blocksFor, when
// set, names the requests for which the step may block after all.
HandlerFunc NonBlocking(HandlerFunc step, std::function<bool(const Request&)> blocksFor = {});

// Gives one route's handler a body limit of its own in place of the router's
// (an upload takes more than a JSON body). The handler runs on the pool.
HandlerFunc WithBodyLimit(BodyLimit limit, HandlerFunc handler);

class Router;

class RouteGroup {
 public:
  // A sub-group under prefix with extra steps that run after this group's.
  RouteGroup group(std::string_view prefix, Chain steps = {}) const;
  // Adds steps for routes registered on this group from now on.
  void use(HandlerFunc step);

  void handle(std::string_view method, std::string_view path, HandlerFunc handler) const;
  void GET(std::string_view path, HandlerFunc h) const { handle("GET", path, std::move(h)); }
  void POST(std::string_view path, HandlerFunc h) const { handle("POST", path, std::move(h)); }
  void PUT(std::string_view path, HandlerFunc h) const { handle("PUT", path, std::move(h)); }
  void PATCH(std::string_view path, HandlerFunc h) const { handle("PATCH", path, std::move(h)); }
  void DELETE(std::string_view path, HandlerFunc h) const { handle("DELETE", path, std::move(h)); }
  void OPTIONS(std::string_view path, HandlerFunc h) const { handle("OPTIONS", path, std::move(h)); }

  const std::string& prefix() const { return prefix_; }

 private:
  friend class Router;
  RouteGroup(Router* router, std::string prefix, Chain steps)
      : router_(router), prefix_(std::move(prefix)), steps_(std::move(steps)) {}
  Router* router_;
  std::string prefix_;
  Chain steps_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Steps that every routed request passes, including the not-found answer.
  // Install them before registering routes.
  void use(HandlerFunc step);
  RouteGroup root() const { return RouteGroup(const_cast<Router*>(this), "", globals_); }
  RouteGroup group(std::string_view prefix, Chain steps = {}) const { return root().group(prefix, std::move(steps)); }
  void handle(std::string_view method, std::string_view path, HandlerFunc h) { root().handle(method, path, std::move(h)); }
  // The handler for requests that match no route (runs after the global steps).
  void noRoute(HandlerFunc h);

  // Routes one request through its chain.
  void serve(Request& req, Response& res) const;
  // Whether every step of the request's chain is marked NonBlocking (and none
  // of them blocks for this request): the server may then run it inline.
  bool runsInline(const Request& req) const;

  // The body limit of routes that set none (WithBodyLimit), and of requests
  // that match no route. Set it before serving.
  void setBodyLimit(BodyLimit limit) { bodyLimit_ = std::move(limit); }
  // The limit for a request to method and (decoded) path.
  const BodyLimit& bodyLimit(std::string_view method, std::string_view path) const;

  // Finds the chain for method and path and fills params; nullptr when none.
  const Chain* match(std::string_view method, std::string_view path,
                     std::vector<std::pair<std::string, std::string>>& params) const;

  struct RouteInfo {
    std::string method, path;
  };
  // Every route in the order it was registered (the table's own listing).
  const std::vector<RouteInfo>& routes() const { return routes_; }

 private:
  friend class RouteGroup;
  struct Node;
  void add(std::string_view method, const std::string& path, Chain chain);
  static const Node* find(const Node* node, const std::vector<std::string_view>& segs, size_t i,
                          std::vector<std::string_view>& values, std::string& rest);
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> trees_;
  std::vector<RouteInfo> routes_;
  Chain globals_;
  HandlerFunc noRouteHandler_;
  Chain noRouteChain_;
  BodyLimit bodyLimit_;
};

}  // namespace tovrel::http
