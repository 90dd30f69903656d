/*
 * Converts durations between text and nanoseconds. Parsing strips one sign, then sums number and
 * unit pairs until the text is used up; formatting picks a single unit below one second and hours,
 * minutes and seconds from there on.
 */
#include "base/duration.h"

#include <cstdint>
#include <cmath>

#include "base/error.h"
#include "base/strings.h"

namespace tovrel {

std::chrono::nanoseconds parseDuration(std::string_view text) {
  // Quotes the whole original text, since s shrinks as it is read.
  auto bad = [&]() { return Error("time: invalid duration " + quote(text), ErrorKind::InvalidInput); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" and "+0" are zero as well.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) throw bad();
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    std::string num;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) num += s[i++];
    if (num.empty() || num == ".") throw bad();
    s.remove_prefix(i);
    // A unit runs up to the next digit or dot: "1h30m" yields "h", then "m".
    size_t u = 0;
    while (u < s.size() && !(s[u] >= '0' && s[u] <= '9') && s[u] != '.') ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3;
    else if (unit == "ms") mult = 1e6;
    else if (unit == "s") mult = 1e9;
    else if (unit == "m") mult = 60e9;
    else if (unit == "h") mult = 3600e9;
    else throw bad();
    total += std::stold(num) * mult;
    // Checked after each addition, before the conversion to int64_t, where a larger value would
    // not fit.
    if (total > static_cast<long double>(INT64_MAX)) throw bad();
  }
  auto ns = static_cast<int64_t>(std::llround(total));
  return std::chrono::nanoseconds(neg ? -ns : ns);
}

static std::string fraction(int64_t v, int64_t unit) {
  // v in units of 1/unit; prints like 1.5 or 2 without trailing zeros.
  std::string s = std::to_string(v / unit);
  int64_t rem = v % unit;
  if (rem) {
    std::string f;
    int64_t div = unit / 10;
    // Leading zeros are kept and trailing ones dropped: 1050 in units of 1/1000 leaves 50, which
    // gives "0", then "5", hence "1.05".
    while (rem && div) {
      f += char('0' + rem / div);
      rem %= div;
      div /= 10;
    }
    s += "." + f;
  }
  return s;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Adding 1 before negating keeps the smallest int64_t from overflowing.
  uint64_t u = ns < 0 ? uint64_t(-(ns + 1)) + 1 : uint64_t(ns);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fraction(int64_t(u), 1000) + "\xC2\xB5s";
  if (u < 1000000000) return sign + fraction(int64_t(u), 1000000) + "ms";
  uint64_t h = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  uint64_t m = u / 60000000000ULL;
  u %= 60000000000ULL;
  std::string out = sign;
  if (h) out += std::to_string(h) + "h";
  if (h || m) out += std::to_string(m) + "m";
  out += fraction(int64_t(u), 1000000000) + "s";
  return out;
}

}  // namespace tovrel
