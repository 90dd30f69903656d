// Reading request bodies and path parts for handlers: a JSON object with typed,
// required or optional members, and unsigned IDs. Failures are BindError, which a
// handler answers with 400 and the error's text. Pure functions and values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tovrel::bind {

// A body or parameter that does not fit; its text is for the caller.
class BindError : public Error {
 public:
  explicit BindError(std::string text) : Error(std::move(text), ErrorKind::InvalidInput) {}
};

// The JSON object in body. Throws BindError for anything else.
class Body {
 public:
  explicit Body(std::string_view body);

  // A text member; required ones must be present and non-blank.
  std::string str(const char* name, bool required = false) const;
  std::optional<std::string> optStr(const char* name) const;
  // A number member (integer or decimal).
  std::optional<double> num(const char* name) const;
  double reqNum(const char* name) const;
  std::optional<int64_t> integer(const char* name) const;
  std::optional<bool> boolean(const char* name) const;
  std::vector<std::string> strings(const char* name, bool required = false) const;
  std::vector<uint64_t> ids(const char* name, bool required = false) const;
  bool has(const char* name) const;
  const nlohmann::json& json() const { return j_; }

 private:
  const nlohmann::json* member(const char* name) const;
  nlohmann::json j_;
};

// An ID as the bigint columns hold it: an unsigned decimal integer ("12") up to
// 2^63 - 1; nullopt for "", "-1", "1a" and anything larger.
std::optional<uint64_t> parseId(std::string_view text);

// A decimal integer query value ("20", "-1"); fallback when empty or unreadable.
int intOr(std::string_view text, int fallback);

// A plausible e-mail address: one "@", something before it, a dot after it, no blanks.
bool isEmail(std::string_view text);

}  // namespace tovrel::bind
