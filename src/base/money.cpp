#include "base/money.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovrel {

double roundHalfAway(double v, int places) {
  if (!std::isfinite(v) || v == 0) return v == 0 ? 0.0 : v;
  // The shortest decimal text that reads back as v is the value staff typed
  // (10.125), so round that text rather than its binary neighbour (10.12499...).
  char buf[64];
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, std::fabs(v));
    if (std::strtod(buf, nullptr) == std::fabs(v)) break;
  }
  std::string text(buf);
  size_t epos = text.find('e');
  std::string digits;
  for (size_t i = 0; i < epos; ++i)
    if (text[i] != '.') digits += text[i];
  int exp10 = std::atoi(text.c_str() + epos + 1);
  // value = 0.d1d2d3... * 10^(exp10+1); keep the digits up to `places` decimals.
  long keep = static_cast<long>(exp10) + 1 + places;
  if (keep >= static_cast<long>(digits.size())) return v;
  if (keep < 0) return 0.0;
  bool up = digits[static_cast<size_t>(keep)] >= '5';
  std::string kept = digits.substr(0, static_cast<size_t>(keep));
  if (up) {
    long i = keep - 1;
    for (; i >= 0; --i) {
      if (kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i)] = '0';
      else {
        ++kept[static_cast<size_t>(i)];
        break;
      }
    }
    if (i < 0) {
      kept.insert(kept.begin(), '1');
      ++exp10;
    }
  }
  if (kept.empty()) return 0.0;
  std::string out = "0." + kept + "e" + std::to_string(exp10 + 1);
  double r = std::strtod(out.c_str(), nullptr);
  return v < 0 ? -r : r;
}

}  // namespace tovrel
