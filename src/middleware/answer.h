// Handlers answer their failures here, so that every route of the program turns
// errors into statuses the same way (base/error_status.h) and every 500 leaves
// its cause in the request's log line and in the program's log. Stateless;
// safe for concurrent requests.
#pragma once

#include <exception>

#include "base/error_status.h"
#include "http/router.h"

namespace tovrel::middleware {

// Writes the answer for e as the route declares it; a 500 records e's full text.
void answerError(http::Context& c, const std::exception& e, const RouteErrors& route);

// Runs a handler body and answers whatever it throws.
template <typename F>
void answerErrors(http::Context& c, const RouteErrors& route, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    answerError(c, e, route);
  }
}

// Records the cause of a failure that the handler answers itself (a 500 of its
// own, a fallback page): the request's log line and the program's log get it.
void recordFailure(http::Context& c, int status, std::string_view answer, std::string_view cause);

}  // namespace tovrel::middleware
