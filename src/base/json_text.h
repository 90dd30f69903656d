// JSON text as the web client and the stored tokens expect it: strings escaped
// the way the rest of the system writes them (HTML-sensitive characters escaped,
// invalid UTF-8 replaced by U+FFFD instead of failing) and every number written
// as a double-precision value, whole numbers without a fraction ("15000").
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tovrel {

// s as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view s);
// The same; clears *exact when invalid UTF-8 was written as U+FFFD.
void appendJsonString(std::string& out, std::string_view s, bool* exact);
std::string jsonString(std::string_view s);

// v as a JSON number: shortest text that reads back to the same double; plain
// decimal notation between 1e-6 and 1e21, exponent form ("1e+21", "1.5e-7")
// outside. Throws Error for NaN and infinities, which JSON cannot carry.
void appendJsonNumber(std::string& out, double v);

// The whole value with object members in byte order of their names and every
// number re-encoded as a double. Throws Error on NaN or infinite numbers.
std::string encodeJson(const nlohmann::json& v);
void appendJson(std::string& out, const nlohmann::json& v);
// The same; *exact is set to whether the text, decoded and encoded again, gives
// the same bytes: false when some string or member name held invalid UTF-8
// (it then reads back as U+FFFD, which encodes differently).
void appendJson(std::string& out, const nlohmann::json& v, bool* exact);

}  // namespace tovrel
