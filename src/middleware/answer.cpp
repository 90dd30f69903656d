/*
 * Turns a handler's exception into its HTTP answer through answerFor. Only a failure marked
 * internal is also recorded, its cause going to the request's errors and the log, never into the
 * answer.
 */
#include "middleware/answer.h"

#include "base/log.h"
#include "base/strings.h"
#include "middleware/pipeline.h"

namespace tovrel::middleware {

void recordFailure(http::Context& c, int status, std::string_view answer, std::string_view cause) {
  c.req.errors.emplace_back(cause);
  log::printf("❌ {} {} answered {} {}: {}", c.req.method, quote(redactPath(c.req.path)), status, quote(answer),
              cause);
}

void answerError(http::Context& c, const std::exception& e, const RouteErrors& route) {
  ErrorAnswer a = answerFor(e, route);
  if (a.internal) recordFailure(c, a.status, a.text, e.what());
  c.res.error(a.status, a.text);
}

}  // namespace tovrel::middleware
