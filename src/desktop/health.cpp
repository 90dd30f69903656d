/*
 * Polls a URL until it answers 200, giving up when the API ends or time runs out. Each round makes
 * one blocking request and then a short, divided wait in which both conditions are checked.
 */
#include "desktop/health.h"

#include <curl/curl.h>

#include <thread>

#include "base/duration.h"
#include "base/error.h"

namespace tovrel::desktop {

// Returns 0 when no complete answer came, which the caller treats like any status other than 200.
static long getStatus(const std::string& url) {
  CURL* c = curl_easy_init();
  if (!c) return 0;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 1000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Ignores proxy settings from the environment, which could otherwise divert the request.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Claiming every byte discards the body; a smaller count would make curl abort, and without a
  // callback it would print to stdout.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return status;
}

void waitHealthy(const std::string& url, const std::function<bool()>& apiEnded, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (getStatus(url) == 200) return;
    // Wait 250 ms, but notice the deadline and the end of the API at once.
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    // The deadline is not read during a request, so even a zero timeout gets one try.
    while (std::chrono::steady_clock::now() < next) {
      if (apiEnded && apiEnded()) throw Error("API stopped before becoming healthy");
      if (std::chrono::steady_clock::now() >= deadline)
        throw Error("API not healthy after " + formatDuration(timeout));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace tovrel::desktop
