/*
 * Turns strings, doubles and whole nlohmann values into JSON text appended to the caller's string.
 * appendJson walks a value recursively and hands strings and member names to appendString and
 * numbers to appendJsonNumber, so nested parts follow the same rules as top-level ones. The
 * optional exact flag travels down the whole walk and is only ever cleared, so a caller sets it to
 * true beforehand.
 */
#include "base/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/strings.h"

namespace tovrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable ASCII that a JSON string carries as it is.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up stay false, which sends them through the UTF-8 check in appendString; 0x7F
  // counts as plain.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Writes s as a JSON string literal; clears *exact when invalid UTF-8 was replaced.
void appendString(std::string& out, std::string_view s, bool* exact);

}  // namespace

void appendJsonString(std::string& out, std::string_view s) { appendString(out, s, nullptr); }
void appendJsonString(std::string& out, std::string_view s, bool* exact) { appendString(out, s, exact); }

namespace {
void appendString(std::string& out, std::string_view s, bool* exact) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy a run of characters that need no escape in one go.
    size_t plain = i;
    while (plain < s.size() && kPlain[static_cast<unsigned char>(s[plain])]) ++plain;
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      // The run reached the end of s, so there is no s[i] left to look at.
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8SequenceAt(s, i);
      if (n == 0) {
        if (exact) *exact = false;
        out += "\\ufffd";
        ++i;
        continue;
      }
      // U+2028 and U+2029 end lines in JavaScript source; keep them escaped.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        // The bytes E2 80 A8 are U+2028 and E2 80 A9 are U+2029. The mask 0xFE lets both last
        // bytes match, and the difference from A8 (0 or 1) picks the code.
        appendUnicodeEscape(out, 0x2028 + (static_cast<unsigned char>(s[i + 2]) - 0xA8));
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&': appendUnicodeEscape(out, c); break;
      default:
        if (c < 0x20) appendUnicodeEscape(out, c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}
}  // namespace

std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

void appendJsonNumber(std::string& out, double v) {
  if (!std::isfinite(v)) throw Error("json: unsupported value: " + std::to_string(v));
  if (v == 0) {  // also folds -0 into 0
    out += '0';
    return;
  }
  // Without a precision to_chars writes the shortest text that reads back to v. In the fixed
  // branch that is at most 25 characters, such as a sign, "0.00000" and 17 digits, so the buffer
  // suffices.
  char buf[64];
  double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    // "1.5e-07" becomes "1.5e-7": exponents carry no leading zeros.
    size_t e = t.find('e');
    // to_chars puts a sign after the 'e', so e + 2 splits "1.5e-07" into "1.5e-" and "07". The
    // loop below always leaves one digit.
    out.append(t.substr(0, e + 2));
    std::string_view digits = t.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    out.append(digits);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void appendJson(std::string& out, const nlohmann::json& v) { appendJson(out, v, nullptr); }

void appendJson(std::string& out, const nlohmann::json& v, bool* exact) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: out += "null"; break;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; break;
    // Integers go through double as well, so beyond 2^53 they may change: 9007199254740993 is
    // written as 9007199254740992.
    case T::number_integer: appendJsonNumber(out, static_cast<double>(v.get<int64_t>())); break;
    case T::number_unsigned: appendJsonNumber(out, static_cast<double>(v.get<uint64_t>())); break;
    case T::number_float: appendJsonNumber(out, v.get<double>()); break;
    case T::string: appendString(out, v.get_ref<const std::string&>(), exact); break;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        appendJson(out, e, exact);
      }
      out += ']';
      break;
    }
    case T::object: {
      // nlohmann keeps object members in a std::map: already in byte order.
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendString(out, it.key(), exact);
        out += ':';
        appendJson(out, it.value(), exact);
      }
      out += '}';
      break;
    }
    case T::binary: throw Error("json: binary values are not supported");
  }
}

std::string encodeJson(const nlohmann::json& v) {
  std::string out;
  appendJson(out, v);
  return out;
}

}  // namespace tovrel
