/*
 * Turns numbers, times and text into printable strings, and reads a timestamp into a time point.
 * money, qty and trimZeros share twoDecimals and differ in rounding, grouping and the zeros they
 * keep. formatDateTime and formatClock both go through localParts, so they follow the process's
 * time zone. receiptTime accepts one strict layout and answers other input with the caller's now
 * instead of an error.
 */
#include "printing/render/format.h"

#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/money.h"
#include "printing/escpos/escpos.h"

namespace tovrel::printing::render {
namespace {

std::string twoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Only ever clears ok, so several calls can share one flag that is tested once; the value means
// nothing when it is cleared.
int digits(std::string_view s, size_t at, size_t n, bool& ok) {
  int v = 0;
  if (at + n > s.size()) {
    ok = false;
    return 0;
  }
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') ok = false;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(int y, int m, int d) {
  // Counts years from March, so the leap day comes last. For 1970-01-01: year 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// m must be 1 to 12; receiptTime tests the month before calling.
int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

std::tm localParts(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string clockPart(const std::tm& tm) {
  // Hour 0 prints as 12 AM, 12 as 12 PM and 13 as 01 PM.
  int h = tm.tm_hour % 12;
  if (h == 0) h = 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d %s", h, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

// The C library's Unicode character classes (its capitals follow Unicode's simple
// case mapping), whatever locale the process runs in.
locale_t unicodeLocale() {
  // Made once and kept for the life of the process. It is null where the system lacks the locale,
  // and then upperCase changes only a to z.
  static const locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return l;
}

}  // namespace

std::string upperCase(std::string_view utf8, bool (*printable)(char32_t)) {
  std::u32string cps = escpos::decodeUtf8(utf8);
  const locale_t l = unicodeLocale();
  for (auto& c : cps) {
    char32_t up = c;
    if (c >= 'a' && c <= 'z') up = c - 'a' + 'A';
    else if (c >= 0x80 && l) up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l));
    // A letter stays as it is when it can be printed but its capital cannot.
    if (!printable || printable(up) || !printable(c)) c = up;
  }
  return escpos::encodeUtf8(cps);
}

std::string money(double x) {
  const double v = roundMoney(std::fabs(x));
  std::string s = twoDecimals(v);
  const size_t point = s.find('.');
  std::string grouped;
  for (size_t i = 0; i < point; ++i) {
    // A comma goes where a multiple of three digits is left: 1234567.50 has point 7, so before i =
    // 1 and i = 4, giving 1,234,567.50.
    if (i > 0 && (point - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(s[i]);
  }
  grouped += s.substr(point);
  // A negative amount that rounds to zero gets no minus sign.
  return (x < 0 && v != 0 ? "-" : "") + grouped;
}

std::string qty(double x) {
  // The bound keeps the cast within long long; 3 prints as 3, 2.5 as 2.50.
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(x));
    return buf;
  }
  return twoDecimals(x);
}

std::string trimZeros(double x) {
  std::string s = twoDecimals(std::isfinite(x) ? roundMoney(x) : x);
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string formatDateTime(std::chrono::system_clock::time_point t) {
  std::tm tm = localParts(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d ", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  return buf + clockPart(tm);
}

std::string formatClock(std::chrono::system_clock::time_point t) { return clockPart(localParts(t)); }

std::chrono::system_clock::time_point receiptTime(std::string_view s, std::chrono::system_clock::time_point now) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)
  bool ok = s.size() >= 20 && s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == 't') && s[13] == ':' &&
            s[16] == ':';
  if (!ok) return now;
  const int year = digits(s, 0, 4, ok), month = digits(s, 5, 2, ok), day = digits(s, 8, 2, ok);
  const int hour = digits(s, 11, 2, ok), minute = digits(s, 14, 2, ok), second = digits(s, 17, 2, ok);
  if (!ok || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return now;
  size_t i = 19;
  long long nanos = 0;
  if (s[i] == '.') {
    size_t start = ++i;
    // For .25, nanos is 2 * 100000000 + 5 * 10000000 = 250000000. From the tenth digit scale is 0,
    // so further digits are accepted but add nothing.
    long long scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return now;
  }
  long long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    offset = 0;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    const int oh = digits(s, i + 1, 2, ok), om = digits(s, i + 4, 2, ok);
    if (!ok || oh > 23 || om > 59) return now;
    offset = (oh * 3600LL + om * 60LL) * (s[i] == '-' ? -1 : 1);
  } else {
    return now;
  }
  // Local time minus its offset is UTC: 12:00 at +05:30 subtracts 19800 seconds and gives 06:30.
  const long long secs = daysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second - offset;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(secs) +
                                                                      std::chrono::nanoseconds(nanos)));
}

}  // namespace tovrel::printing::render
