/*
 * Stores each route in a tree of path segments, one tree per method, with the full chain of steps
 * at the node where the route ends. Groups only gather a prefix and steps; registering a route
 * copies both into the tree, so the table must be complete before requests arrive. For a request,
 * bodyLimit, runsInline and serve each look the path up on their own, and serve then runs the
 * chain through a Context. The wrappers NonBlocking and WithBodyLimit leave a step's behaviour
 * alone and are recognised later by their type inside the std::function.
 */
#include "http/router.h"

#include "base/error.h"

namespace tovrel::http {

void Context::next() {
  // Each call runs the remaining steps; a step that calls next() gets control back
  // after the rest of the chain has run, and the loop here then finds nothing left.
  ++index_;
  // A step that returns without calling next() does not stop the chain; only abort() does. With
  // steps A and H where A calls next(): A runs at index 0, the nested call runs H at 1 and leaves
  // 2, and the outer loop moves to 3 and ends.
  while (index_ < static_cast<long>(chain_->size()) && !aborted_) {
    (*chain_)[static_cast<size_t>(index_)](*this);
    ++index_;
  }
}

namespace {
struct NonBlockingStep {
  HandlerFunc step;
  std::function<bool(const Request&)> blocksFor;
  void operator()(Context& c) const { step(c); }
};

// One unmarked step sends the whole request to the pool. target() matches the outermost wrapper
// only, so a WithBodyLimit handler counts as blocking whatever it wraps. An empty chain runs
// inline.
bool chainRunsInline(const Chain& chain, const Request& req) {
  for (const auto& f : chain) {
    const auto* nb = f.target<NonBlockingStep>();
    if (!nb || (nb->blocksFor && nb->blocksFor(req))) return false;
  }
  return true;
}
}  // namespace

HandlerFunc NonBlocking(HandlerFunc step, std::function<bool(const Request&)> blocksFor) {
  return NonBlockingStep{std::move(step), std::move(blocksFor)};
}

namespace {
struct BodyLimitedHandler {
  // Shared because std::function copies its target: every copy of the handler points at one limit,
  // and bodyLimit() hands out a reference to it.
  std::shared_ptr<const BodyLimit> limit;
  HandlerFunc handler;
  void operator()(Context& c) const { handler(c); }
};
}  // namespace

HandlerFunc WithBodyLimit(BodyLimit limit, HandlerFunc handler) {
  return BodyLimitedHandler{std::make_shared<const BodyLimit>(std::move(limit)), std::move(handler)};
}

struct Router::Node {
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> fixed;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> catchAll;
  // Set on the node where a route ends.
  bool terminal = false;
  Chain chain;
  // Kept per route, not per parameter node, because "/a/:id" and "/a/:room/x" share the node below
  // "a" but name its value differently.
  std::vector<std::string> paramNames;

  Node* fixedChild(std::string_view seg) const {
    for (const auto& [k, v] : fixed)
      if (k == seg) return v.get();
    return nullptr;
  }
};

namespace {
// Splits without copying, so the views live only as long as path's text. "/" gives no segments,
// while "/a/" gives "a" and an empty one, which keeps "/a" and "/a/" distinct.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return out;
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    // Must come before the advance: npos + 1 wraps to 0 and the loop would never end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Joins with exactly one slash at the seam: "/api/" and "/rooms", or "/api" and "rooms", both give
// "/api/rooms". An empty path leaves the prefix as it is.
std::string joinPath(std::string_view prefix, std::string_view path) {
  std::string out(prefix);
  if (!path.empty()) {
    if (!out.empty() && out.back() == '/' && path.front() == '/') out.pop_back();
    if (path.front() != '/' && (out.empty() || out.back() != '/')) out += '/';
    out += path;
  }
  if (out.empty()) out = "/";
  return out;
}
}  // namespace

// The sub-group takes a copy of the steps, so a later use() on the parent does not reach it.
RouteGroup RouteGroup::group(std::string_view prefix, Chain steps) const {
  Chain all = steps_;
  for (auto& s : steps) all.push_back(std::move(s));
  return RouteGroup(router_, joinPath(prefix_, prefix), std::move(all));
}

void RouteGroup::use(HandlerFunc step) { steps_.push_back(std::move(step)); }

void RouteGroup::handle(std::string_view method, std::string_view path, HandlerFunc handler) const {
  Chain chain = steps_;
  chain.push_back(std::move(handler));
  router_->add(method, joinPath(prefix_, path), std::move(chain));
}

Router::Router() = default;
Router::~Router() = default;

void Router::use(HandlerFunc step) {
  globals_.push_back(std::move(step));
  // Rebuilt from the globals so that the not-found handler stays last, whichever of use() and
  // noRoute() is called first.
  noRouteChain_ = globals_;
  if (noRouteHandler_) noRouteChain_.push_back(noRouteHandler_);
}

void Router::noRoute(HandlerFunc h) {
  noRouteHandler_ = std::move(h);
  noRouteChain_ = globals_;
  noRouteChain_.push_back(noRouteHandler_);
}

void Router::add(std::string_view method, const std::string& path, Chain chain) {
  Node* root = nullptr;
  for (auto& [m, n] : trees_)
    if (m == method) root = n.get();
  if (!root) {
    trees_.emplace_back(std::string(method), std::make_unique<Node>());
    root = trees_.back().second.get();
  }
  Node* node = root;
  std::vector<std::string> names;
  auto segs = segments(path);
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string_view seg = segs[i];
    if (!seg.empty() && seg.front() == ':') {
      if (seg.size() == 1) throw Error("route " + path + ": parameter without a name");
      names.emplace_back(seg.substr(1));
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
    } else if (!seg.empty() && seg.front() == '*') {
      if (i + 1 != segs.size()) throw Error("route " + path + ": \"*\" must end the path");
      names.emplace_back(seg.substr(1));
      if (!node->catchAll) node->catchAll = std::make_unique<Node>();
      node = node->catchAll.get();
    } else {
      Node* child = node->fixedChild(seg);
      if (!child) {
        node->fixed.emplace_back(std::string(seg), std::make_unique<Node>());
        child = node->fixed.back().second.get();
      }
      node = child;
    }
  }
  // Parameter names play no part here: "/a/:id" and "/a/:room" end at the same node and collide.
  if (node->terminal) throw Error("route registered twice: " + std::string(method) + " " + path);
  routes_.push_back({std::string(method), path});
  node->terminal = true;
  node->chain = std::move(chain);
  node->paramNames = std::move(names);
}

// Depth-first: fixed segment, then parameter, then catch-all, so the most specific
// route wins and a dead end under a fixed segment falls back to the parameter.
const Router::Node* Router::find(const Node* node, const std::vector<std::string_view>& segs, size_t i,
                                 std::vector<std::string_view>& values, std::string& rest) {
  if (i == segs.size()) {
    if (node->terminal) return node;
    // "/uploads/" style: a catch-all may match the empty rest.
    if (node->catchAll && node->catchAll->terminal) {
      rest = "/";
      return node->catchAll.get();
    }
    return nullptr;
  }
  if (const Node* child = node->fixedChild(segs[i])) {
    if (const Node* hit = find(child, segs, i + 1, values, rest)) return hit;
  }
  // An empty segment is no parameter value, so "/rooms/" does not match "/rooms/:id".
  if (node->param && !segs[i].empty()) {
    values.push_back(segs[i]);
    if (const Node* hit = find(node->param.get(), segs, i + 1, values, rest)) return hit;
    // Undoes the dead end's value; otherwise later values would pair with the wrong names.
    values.pop_back();
  }
  if (node->catchAll && node->catchAll->terminal) {
    rest.clear();
    for (size_t k = i; k < segs.size(); ++k) {
      rest += '/';
      rest += segs[k];
    }
    return node->catchAll.get();
  }
  return nullptr;
}

// The method must match exactly, so HEAD does not fall back to a GET route. params is left
// untouched when nothing matches.
const Chain* Router::match(std::string_view method, std::string_view path,
                           std::vector<std::pair<std::string, std::string>>& params) const {
  const Node* root = nullptr;
  for (const auto& [m, n] : trees_)
    if (m == method) root = n.get();
  if (!root) return nullptr;
  auto segs = segments(path);
  std::vector<std::string_view> values;
  std::string rest;
  const Node* hit = find(root, segs, 0, values, rest);
  if (!hit) return nullptr;
  params.clear();
  for (size_t k = 0; k < hit->paramNames.size(); ++k) {
    // A catch-all's name comes last and has no entry in values, so the one index past the end
    // takes rest.
    if (k < values.size()) params.emplace_back(hit->paramNames[k], std::string(values[k]));
    else params.emplace_back(hit->paramNames[k], rest);
  }
  return &hit->chain;
}

bool Router::runsInline(const Request& req) const {
  std::vector<std::pair<std::string, std::string>> params;
  const Chain* chain = match(req.method, req.path, params);
  return chainRunsInline(chain ? *chain : noRouteChain_, req);
}

const BodyLimit& Router::bodyLimit(std::string_view method, std::string_view path) const {
  std::vector<std::pair<std::string, std::string>> params;
  if (const Chain* chain = match(method, path, params))
    for (const auto& f : *chain)
      if (const auto* limited = f.target<BodyLimitedHandler>()) return *limited->limit;
  return bodyLimit_;
}

void Router::serve(Request& req, Response& res) const {
  const Chain* chain = match(req.method, req.path, req.params);
  if (!chain) chain = &noRouteChain_;
  Context c(req, res, chain);
  c.next();
}

}  // namespace tovrel::http
