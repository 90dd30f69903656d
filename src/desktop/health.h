// Waiting for the API server to answer its health check before the window opens.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tovrel::desktop {

// GETs url every 250 ms (1 s per request) until it answers 200. Throws Error
// "API not healthy after 1m30s" at the deadline, or "API stopped before becoming
// healthy" as soon as apiEnded() turns true.
void waitHealthy(const std::string& url, const std::function<bool()>& apiEnded, std::chrono::milliseconds timeout);

}  // namespace tovrel::desktop
