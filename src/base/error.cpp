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
    case ErrorKind::NoRole: return "user must have at least one role";
    case ErrorKind::Forbidden: return "forbidden";
    case ErrorKind::Internal: break;
  }
  return "internal error";
}

static Error detailed(ErrorKind kind, std::string_view detail) {
  return Error(fmt::format("{}: {}", markerText(kind), detail), kind);
}

Error invalidInput(std::string_view d) { return detailed(ErrorKind::InvalidInput, d); }
Error notFound(std::string_view d) { return detailed(ErrorKind::NotFound, d); }
Error conflict(std::string_view d) { return detailed(ErrorKind::Conflict, d); }
Error insufficientStock(std::string_view d) { return detailed(ErrorKind::InsufficientStock, d); }
Error forbidden(std::string_view d) { return detailed(ErrorKind::Forbidden, d); }
Error marker(ErrorKind kind) { return Error(std::string(markerText(kind)), kind); }

Error wrap(std::string_view context, const Error& cause) {
  return Error(fmt::format("{}: {}", context, cause.what()), cause.kind(), cause.sentinel(), cause.code());
}

Error wrap(std::string_view context, const std::exception& cause) {
  if (auto* e = dynamic_cast<const Error*>(&cause)) return wrap(context, *e);
  return Error(fmt::format("{}: {}", context, cause.what()));
}

}  // namespace tovrel
