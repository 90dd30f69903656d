// Reading a JSON request body for handlers: the body must be one object, nested
// no deeper than kMaxJsonDepth; members are read by name with their type checked,
// and absent or null members are nullopt. Failures are invalid input with a text
// the client shows. Values only.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_parse.h"

namespace tovrel {

class JsonBody {
 public:
  explicit JsonBody(std::string_view body) {
    j_ = parseOutsideJson(body);
    if (j_.is_discarded() || !j_.is_object()) throw invalidInput("request body must be a JSON object");
  }

  bool has(const char* name) const { return member(name) != nullptr; }
  std::optional<std::string> str(const char* name) const {
    auto* m = member(name);
    if (!m) return std::nullopt;
    if (!m->is_string()) throw invalidInput(std::string(name) + " must be a string");
    return m->get<std::string>();
  }
  std::optional<double> num(const char* name) const {
    auto* m = member(name);
    if (!m) return std::nullopt;
    if (!m->is_number() || !std::isfinite(m->get<double>())) throw invalidInput(std::string(name) + " must be a number");
    return m->get<double>();
  }
  std::optional<int64_t> integer(const char* name) const {
    auto* m = member(name);
    if (!m) return std::nullopt;
    if (!m->is_number_integer()) throw invalidInput(std::string(name) + " must be a whole number");
    return m->get<int64_t>();
  }
  std::optional<bool> boolean(const char* name) const {
    auto* m = member(name);
    if (!m) return std::nullopt;
    if (!m->is_boolean()) throw invalidInput(std::string(name) + " must be true or false");
    return m->get<bool>();
  }
  // An array member (nullopt when absent or null).
  std::optional<nlohmann::json> array(const char* name) const {
    auto* m = member(name);
    if (!m) return std::nullopt;
    if (!m->is_array()) throw invalidInput(std::string(name) + " must be an array");
    return *m;
  }
  const nlohmann::json& json() const { return j_; }

 private:
  const nlohmann::json* member(const char* name) const {
    auto it = j_.find(name);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  nlohmann::json j_;
};

}  // namespace tovrel
