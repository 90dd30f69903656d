/*
 * Turns request text into typed values. Body parses the JSON once in its constructor, and its
 * readers look members up through member(), so a null member counts as absent for all of them. A
 * member of the wrong type throws a BindError that names it, even where the member is optional.
 * The free functions below throw nothing for bad text: they answer with nullopt, the fallback or
 * false.
 */
#include "httpbind/bind.h"

#include <charconv>
#include <limits>

#include "base/strings.h"

namespace tovrel::bind {

Body::Body(std::string_view body) {
  try {
    j_ = nlohmann::json::parse(body);
  } catch (const std::exception&) {
    throw BindError("the request body is not valid JSON");
  }
  if (!j_.is_object()) throw BindError("the request body must be a JSON object");
}

// The pointer leads into j_, so it is good only while this Body lives.
const nlohmann::json* Body::member(const char* name) const {
  auto it = j_.find(name);
  if (it == j_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool Body::has(const char* name) const { return member(name) != nullptr; }

std::optional<std::string> Body::optStr(const char* name) const {
  auto* m = member(name);
  if (!m) return std::nullopt;
  if (!m->is_string()) throw BindError(std::string(name) + " must be text");
  return m->get<std::string>();
}

std::string Body::str(const char* name, bool required) const {
  auto v = optStr(name);
  // Only the check trims: " " is refused when required, while " a " is returned with its blanks.
  if (required && (!v || trim(*v).empty())) throw BindError(std::string(name) + " is required");
  return v.value_or("");
}

std::optional<double> Body::num(const char* name) const {
  auto* m = member(name);
  if (!m) return std::nullopt;
  if (!m->is_number()) throw BindError(std::string(name) + " must be a number");
  return m->get<double>();
}

double Body::reqNum(const char* name) const {
  auto v = num(name);
  if (!v) throw BindError(std::string(name) + " is required");
  return *v;
}

std::optional<int64_t> Body::integer(const char* name) const {
  auto* m = member(name);
  if (!m) return std::nullopt;
  if (m->is_number_integer()) return m->get<int64_t>();
  // A decimal with no fraction is taken as whole: 3.0 gives 3, while 3.5 falls through to the
  // error.
  if (m->is_number_float()) {
    double d = m->get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
  }
  throw BindError(std::string(name) + " must be a whole number");
}

std::optional<bool> Body::boolean(const char* name) const {
  auto* m = member(name);
  if (!m) return std::nullopt;
  if (!m->is_boolean()) throw BindError(std::string(name) + " must be true or false");
  return m->get<bool>();
}

std::vector<std::string> Body::strings(const char* name, bool required) const {
  auto* m = member(name);
  if (!m) {
    if (required) throw BindError(std::string(name) + " is required");
    return {};
  }
  if (!m->is_array()) throw BindError(std::string(name) + " must be a list of texts");
  std::vector<std::string> out;
  for (auto& v : *m) {
    if (!v.is_string()) throw BindError(std::string(name) + " must be a list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::vector<uint64_t> Body::ids(const char* name, bool required) const {
  auto* m = member(name);
  // An empty list is treated like a missing one, so a required member fails either way with the
  // same text.
  if (!m || (m->is_array() && m->empty())) {
    if (required) throw BindError(std::string(name) + " must hold at least one id");
    return {};
  }
  if (!m->is_array()) throw BindError(std::string(name) + " must be a list of ids");
  std::vector<uint64_t> out;
  for (auto& v : *m) {
    // Read as signed, a number above 2^63 - 1 turns negative and is refused along with 0 and
    // below.
    if (!v.is_number_integer() || v.get<int64_t>() <= 0)
      throw BindError(std::string(name) + " must hold ids greater than 0");
    out.push_back(v.get<uint64_t>());
  }
  return out;
}

std::optional<uint64_t> parseId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is no digit: "12a" leaves p at the "a", short of
  // the end, and is refused.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return v;
}

int intOr(std::string_view text, int fallback) {
  std::string t = trim(text);
  if (t.empty()) return fallback;
  try {
    size_t used = 0;
    int v = std::stoi(t, &used);
    // stoi also stops early: "20x" uses 2 of 3 characters and gives the fallback. A number too
    // large for int throws and ends there too.
    return used == t.size() ? v : fallback;
  } catch (...) {
    return fallback;
  }
}

bool isEmail(std::string_view t) {
  auto at = t.find('@');
  if (at == std::string_view::npos || at == 0 || t.find('@', at + 1) != std::string_view::npos) return false;
  auto domain = t.substr(at + 1);
  auto dot = domain.find('.');
  if (domain.empty() || dot == 0 || dot == std::string_view::npos || domain.back() == '.') return false;
  for (char c : t)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '<' || c == '>' || c == ',') return false;
  return true;
}

}  // namespace tovrel::bind
