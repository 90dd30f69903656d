// One error type for the whole program: a marker kind, the full text, and an optional
// identity for fixed errors that callers compare against. Immutable; safe to share.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrel {

enum class ErrorKind {
  Internal,
  InvalidInput,
  NotFound,
  Conflict,
  InsufficientStock,
  InvalidCredentials,
  NoRole,
  Forbidden,
};

// The marker text that a detailed error of this kind starts with ("invalid input").
std::string_view markerText(ErrorKind kind);

// A fixed error compared by identity ("a backup is already running").
struct Sentinel {
  const char* text;
};

class Error : public std::runtime_error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Internal,
                 const Sentinel* sentinel = nullptr)
      : std::runtime_error(std::move(text)), kind_(kind), sentinel_(sentinel) {}
  explicit Error(const Sentinel& s, ErrorKind kind = ErrorKind::Internal)
      : Error(s.text, kind, &s) {}
  Error(std::string text, ErrorKind kind, const Sentinel* sentinel, std::string code)
      : std::runtime_error(std::move(text)), kind_(kind), sentinel_(sentinel), code_(std::move(code)) {}

  ErrorKind kind() const { return kind_; }
  // True when this error is, or wraps, the fixed error s.
  bool is(const Sentinel& s) const { return sentinel_ == &s; }
  const Sentinel* sentinel() const { return sentinel_; }
  // A machine-readable cause kept through wrapping (a database error's SQLSTATE).
  const std::string& code() const { return code_; }

 private:
  ErrorKind kind_;
  const Sentinel* sentinel_;
  std::string code_;
};

// "invalid input: <detail>" and friends.
Error invalidInput(std::string_view detail);
Error notFound(std::string_view detail);
Error conflict(std::string_view detail);
Error insufficientStock(std::string_view detail);
Error forbidden(std::string_view detail);
// A bare marker error ("not found").
Error marker(ErrorKind kind);

// Prefix context and keep the kind and identity: wrap("create bill", e) reads
// "create bill: <e>".
Error wrap(std::string_view context, const Error& cause);
// Same for any exception; a non-Error cause becomes Internal.
Error wrap(std::string_view context, const std::exception& cause);

// Runs f and rethrows any failure wrapped with context ("get bill: <cause>").
template <typename F>
auto withContext(std::string_view context, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    throw wrap(context, e);
  }
}

}  // namespace tovrel
