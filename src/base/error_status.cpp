/*
 * Maps an exception to a status, a client text and a flag for the log. The kind selects the case,
 * and a case whose route text is empty breaks out to the shared 500 at the end.
 */
#include "base/error_status.h"

namespace tovrel {

namespace {

// A bare marker has no detail, so its marker text stands in.
std::string detailOr(const Error& e) {
  return e.detail().empty() ? std::string(markerText(e.kind())) : e.detail();
}

}  // namespace

ErrorAnswer answerFor(const std::exception& e, const RouteErrors& route) {
  auto* err = dynamic_cast<const Error*>(&e);
  // A null err always means Internal, so the cases that dereference it below have an Error.
  ErrorKind kind = err ? err->kind() : ErrorKind::Internal;
  auto fixed = [](int status, std::string_view text) { return ErrorAnswer{status, std::string(text), false}; };
  switch (kind) {
    case ErrorKind::InvalidInput: return {400, e.what(), false};
    case ErrorKind::InvalidCredentials:
      return fixed(401, route.credentials.empty() ? markerText(kind) : route.credentials);
    case ErrorKind::Forbidden: return {403, detailOr(*err), false};
    case ErrorKind::NoRole: return fixed(422, markerText(kind));
    case ErrorKind::NotFound:
      if (!route.notFound.empty()) return fixed(404, route.notFound);
      break;
    case ErrorKind::Conflict:
      // Tested first, so conflictDetail wins even when the route also has a fixed conflict text.
      if (route.conflictDetail) return {409, detailOr(*err), false};
      if (!route.conflict.empty()) return fixed(409, route.conflict);
      break;
    case ErrorKind::InsufficientStock:
      if (!route.insufficientStock.empty()) return fixed(409, route.insufficientStock);
      break;
    case ErrorKind::Unavailable: return {503, std::string(kUnavailableText), true};
    case ErrorKind::Busy: return fixed(503, kServerBusyText);
    case ErrorKind::Internal: break;
  }
  return {500, std::string(route.internal), true};
}

}  // namespace tovrel
