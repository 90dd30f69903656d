/*
 * Builds errors and adds context to them. The factories put the marker text before the detail and
 * also store the detail separately; wrapping then lengthens only the full text and copies the
 * other parts unchanged.
 */
#include "base/error.h"

#include <fmt/format.h>

namespace tovrel {

std::string_view markerText(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidInput: return "invalid input";
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::Conflict: return "resource conflict";
    case ErrorKind::InsufficientStock: return "insufficient stock";
    case ErrorKind::InvalidCredentials: return "invalid credentials";
    case ErrorKind::Forbidden: return "forbidden";
    case ErrorKind::NoRole: return "user must have at least one role";
    case ErrorKind::Unavailable: return "service unavailable";
    case ErrorKind::Busy: return "server busy, try again";
    case ErrorKind::Internal: break;
  }
  // Serves Internal, and any value outside the enumeration.
  return "internal error";
}

// The base class copies text before the member moves from it; bases are initialized first, so the
// order holds. Internal errors get an empty detail.
Error::Error(std::string text, ErrorKind kind, const Sentinel* sentinel)
    : std::runtime_error(text), parts_{kind, sentinel, kind == ErrorKind::Internal ? "" : std::move(text), "", ""} {}

static Error detailed(ErrorKind kind, std::string_view detail) {
  return Error(fmt::format("{}: {}", markerText(kind), detail), ErrorParts{kind, nullptr, std::string(detail), "", ""});
}

Error invalidInput(std::string_view d) { return detailed(ErrorKind::InvalidInput, d); }
Error notFound(std::string_view d) { return detailed(ErrorKind::NotFound, d); }
Error conflict(std::string_view d) { return detailed(ErrorKind::Conflict, d); }
Error insufficientStock(std::string_view d) { return detailed(ErrorKind::InsufficientStock, d); }
Error forbidden(std::string_view d) { return detailed(ErrorKind::Forbidden, d); }
// The detail stays empty, which readers can take as the sign of a bare marker.
Error marker(ErrorKind kind) { return Error(std::string(markerText(kind)), ErrorParts{kind}); }

Error wrap(std::string_view context, const Error& cause) {
  return Error(fmt::format("{}: {}", context, cause.what()), cause.parts());
}

Error wrap(std::string_view context, const std::exception& cause) {
  // Overloads are chosen by static type, so an Error caught as std::exception arrives here;
  // without the cast it would lose its kind and database cause.
  if (auto* e = dynamic_cast<const Error*>(&cause)) return wrap(context, *e);
  return Error(fmt::format("{}: {}", context, cause.what()));
}

}  // namespace tovrel
