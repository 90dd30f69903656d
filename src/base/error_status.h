// How a route answers a failure, for every handler alike. Invalid input answers
// 400 with its whole text and a forbidden action 403 with its detail; not found,
// conflict, insufficient stock and invalid credentials answer with the route's
// fixed text; an unreachable database and a busy server answer 503 with a fixed
// text; anything else, and a kind the route names no text for, is an internal
// failure: 500 with the route's fixed text. The database's 503 and every 500 keep
// their cause for the log. No text of a
// database or other outside source reaches the client. Pure.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tovrel {

// The answer while the database cannot be reached or does not answer in time.
inline constexpr std::string_view kUnavailableText = "database unavailable, try again shortly";
// The answer to work the server will not queue any longer now (ErrorKind::Busy).
inline constexpr std::string_view kServerBusyText = "server busy, try again";

// The fixed texts of one route, by kind. Named with designated initializers:
// {.notFound = "room not found", .internal = "failed to load room"}.
struct RouteErrors {
  std::string_view credentials{};        // 401; empty: "invalid credentials"
  std::string_view notFound{};           // 404
  std::string_view conflict{};           // 409
  bool conflictDetail = false;           // 409 with the conflict's own detail instead
  std::string_view insufficientStock{};  // 409
  std::string_view internal = "internal error";  // 500
};

struct ErrorAnswer {
  int status;
  std::string text;
  bool internal;  // the cause belongs in the log, not in the answer
};

ErrorAnswer answerFor(const std::exception& e, const RouteErrors& route);

}  // namespace tovrel
