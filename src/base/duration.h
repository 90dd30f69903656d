// Durations written as "15m", "1h30m", "500ms", "168h" (the form used in settings),
// and their text form for messages ("1m30s"). Pure functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tovrel {

// Parses a signed sequence of decimal numbers with units ns, us, µs, ms, s, m, h.
// "0" alone is zero. Throws Error("time: invalid duration \"x\"") on bad text.
std::chrono::nanoseconds parseDuration(std::string_view text);

// "1m30s", "500ms", "2h0m0s", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace tovrel
