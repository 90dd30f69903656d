// One error type for the whole program: a marker kind, the text the client may
// read, the full text for the log, an optional identity for fixed errors that
// callers compare against, and what a database failure said about its cause
// (SQLSTATE, constraint). Every field survives wrap(). Immutable; safe to share.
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
  Forbidden,
  NoRole,
  Unavailable,  // a service the request needs (the database) cannot be reached now
  Busy,         // work the server will not queue any longer now (password hashing): try again
};

// The marker text that a detailed error of this kind starts with ("invalid input").
std::string_view markerText(ErrorKind kind);

// A fixed error compared by identity ("a backup is already running").
struct Sentinel {
  const char* text;
};

// Everything an error carries besides its full text.
struct ErrorParts {
  ErrorKind kind = ErrorKind::Internal;
  const Sentinel* sentinel = nullptr;
  // What the client may read of a marker error: the detail it was made with
  // ("room 101 is already booked for the selected dates"). Never set from
  // outside text such as a database message.
  std::string detail{};
  // A database failure's SQLSTATE ("23505") and the constraint it broke
  // ("idx_guests_phone"); empty for every other failure.
  std::string sqlstate{};
  std::string constraint{};
};

class Error : public std::runtime_error {
 public:
  // A fixed text of our own; for a kind other than Internal it is also the detail.
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Internal, const Sentinel* sentinel = nullptr);
  explicit Error(const Sentinel& s, ErrorKind kind = ErrorKind::Internal) : Error(s.text, kind, &s) {}
  Error(std::string text, ErrorParts parts) : std::runtime_error(std::move(text)), parts_(std::move(parts)) {}

  ErrorKind kind() const { return parts_.kind; }
  // True when this error is, or wraps, the fixed error s.
  bool is(const Sentinel& s) const { return parts_.sentinel == &s; }
  const Sentinel* sentinel() const { return parts_.sentinel; }
  const std::string& detail() const { return parts_.detail; }
  // The SQLSTATE of a database failure, kept through wrapping.
  const std::string& code() const { return parts_.sqlstate; }
  const std::string& constraint() const { return parts_.constraint; }
  const ErrorParts& parts() const { return parts_; }

 private:
  ErrorParts parts_;
};

// "invalid input: <detail>" and friends.
Error invalidInput(std::string_view detail);
Error notFound(std::string_view detail);
Error conflict(std::string_view detail);
Error insufficientStock(std::string_view detail);
Error forbidden(std::string_view detail);
// A bare marker error ("not found").
Error marker(ErrorKind kind);

// Prefix context and keep everything else: wrap("create bill", e) reads
// "create bill: <e>" and has e's kind, identity, detail and database cause.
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
