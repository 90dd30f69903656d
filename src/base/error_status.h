// How handlers answer a failure: invalid input → 400 with its whole text; not
// found → 404 and conflict → 409 with the route's fixed texts; an unreachable
// database → 503 with a fixed text, its cause kept for the log; anything else → 500
// with the route's fixed text, its cause kept for the request log. Pure function.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tovrel {

// The answer while the database cannot be reached or does not answer in time.
inline constexpr std::string_view kUnavailableText = "database unavailable, try again shortly";

struct ErrorAnswer {
  int status;
  std::string text;
  bool internal;  // the cause belongs in the log, not in the answer
};

// An empty route text means the route never answers that kind; it counts as internal.
inline ErrorAnswer answerFor(const std::exception& e, std::string_view notFound, std::string_view conflict,
                             std::string_view internal) {
  auto* err = dynamic_cast<const Error*>(&e);
  ErrorKind kind = err ? err->kind() : ErrorKind::Internal;
  if (kind == ErrorKind::InvalidInput) return {400, e.what(), false};
  if (kind == ErrorKind::NotFound && !notFound.empty()) return {404, std::string(notFound), false};
  if (kind == ErrorKind::Conflict && !conflict.empty()) return {409, std::string(conflict), false};
  if (kind == ErrorKind::Unavailable) return {503, std::string(kUnavailableText), true};
  return {500, std::string(internal), true};
}

// Runs f for a handler and answers what it throws as above. Ctx is the HTTP
// layer's request context (c.req.errors, c.res.error).
template <typename Ctx, typename F>
void answerErrors(Ctx& c, std::string_view notFound, std::string_view conflict, std::string_view internal, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    auto a = answerFor(e, notFound, conflict, internal);
    if (a.internal) c.req.errors.push_back(e.what());
    c.res.error(a.status, a.text);
  }
}

}  // namespace tovrel
