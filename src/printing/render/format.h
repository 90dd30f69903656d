// Number and date formats printed on receipts, kitchen tickets and invoices. Pure;
// dates use the computer's local time zone.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tovrel::printing::render {

// 1234567.891 -> "1,234,567.89"; -5 -> "-5.00". Halves round away from zero.
std::string money(double x);
// A whole number without decimals ("2"), any other with two ("1.50").
std::string qty(double x);
// Two decimals without trailing zeros: 10 -> "10", 12.50 -> "12.5".
std::string trimZeros(double x);

// The text in capitals by Unicode simple case mapping ("Café" -> "CAFÉ"); scripts
// without case, such as Sinhala and Tamil, are unchanged. With printable given, a
// character whose capital it refuses keeps its own form (code page 437 has "ÿ"
// but not "Ÿ").
std::string upperCase(std::string_view utf8, bool (*printable)(char32_t) = nullptr);

// "02/01/2006 03:04 PM": day/month/year and a 12-hour clock.
std::string formatDateTime(std::chrono::system_clock::time_point t);
// "03:04 PM".
std::string formatClock(std::chrono::system_clock::time_point t);

// The RFC 3339 time in text, or now when it is empty or not such a time.
std::chrono::system_clock::time_point receiptTime(std::string_view text,
                                                  std::chrono::system_clock::time_point now);

}  // namespace tovrel::printing::render
