// Log-in storm: 8 clients log in as fast as they can for a while, bcrypt-bound,
// while one client keeps asking GET /health. Reports logins per second and the
// health latency percentiles, which show whether blocking handlers starve others.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/api_server.h"

using namespace std::chrono;
using tovrel::testing::ApiServer;

// Storm threads and the health probe run side by side against one server and share the atomic
// counters; the probe's clock decides when the storm ends. One failed answer of either kind makes
// the exit status 1.
int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  int clients = argc > 2 ? std::atoi(argv[2]) : 8;
  ApiServer server;
  const uint16_t port = server.port();
  std::atomic<bool> stop{false};
  std::atomic<long> logins{0}, failures{0};
  std::string body = nlohmann::json{{"email", ApiServer::kAdminEmail}, {"password", ApiServer::kAdminPassword}}.dump();

  std::vector<std::thread> storm;
  for (int i = 0; i < clients; ++i)
    storm.emplace_back([&] {
      // The third argument grows with the run: the default 20 s gives 20,000 ms + 30 s = 50 s.
      tovrel::http::ClientConnection c("127.0.0.1", port, seconds * 1000ms + 30s);
      tovrel::http::Headers h;
      h.set("Content-Type", "application/json");
      // The flag is read between requests, so a log-in under way finishes before its thread can be
      // joined.
      while (!stop) {
        auto r = c.request("POST", "/api/v1/auth/login", h, body);
        (r.status == 200 ? logins : failures)++;
      }
    });

  std::vector<double> healthMs;
  auto start = steady_clock::now();
  {
    tovrel::http::ClientConnection c("127.0.0.1", port);
    while (steady_clock::now() - start < seconds * 1s) {
      auto t0 = steady_clock::now();
      auto r = c.request("GET", "/health");
      healthMs.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      if (r.status != 200) failures++;
      std::this_thread::sleep_for(5ms);
    }
  }
  stop = true;
  for (auto& t : storm) t.join();
  // Read after the joins, so log-ins that end after the stop are divided by a time that includes
  // them.
  double elapsed = duration<double>(steady_clock::now() - start).count();
  std::sort(healthMs.begin(), healthMs.end());
  // Indexes by rank, so the samples must be sorted first: of 150, p50 takes index 74 (0.5 * 149,
  // cut down) and p99 index 147.
  auto pct = [&](double p) { return healthMs[static_cast<size_t>(p * (healthMs.size() - 1))]; };
  std::printf("clients %d, %.1f s: %.1f logins/s (%ld logins, %ld failures)\n", clients, elapsed, logins / elapsed,
              logins.load(), failures.load());
  std::printf("GET /health during the storm: n=%zu p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", healthMs.size(), pct(0.5),
              pct(0.99), healthMs.back());
  return failures > 0;
}
