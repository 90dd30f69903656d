// The process-wide log: lines "2006/01/02 15:04:05 message" in local time, sent to
// one sink (standard error until the launcher installs the rotating log). Thread-safe.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace tovrel::log {

// Receives whole lines, each ending in a line feed.
using Sink = std::function<void(std::string_view line)>;

// An empty sink puts standard error back.
void setSink(Sink sink);
void line(std::string_view message);

template <typename... A>
void printf(fmt::format_string<A...> f, A&&... a) {
  line(fmt::format(f, std::forward<A>(a)...));
}

// "2006/01/02 15:04:05" for now, local time.
std::string timestamp();

}  // namespace tovrel::log
