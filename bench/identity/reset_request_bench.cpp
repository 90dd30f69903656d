// Password-reset requests for a known and an unknown address, taken in turns on
// one connection: the median and p90 answer times of each and their ratio, which
// must not tell the two apart. Requests are paced so the codes stored for the
// known address keep up with them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/api_server.h"

using namespace std::chrono;
using tovrel::testing::ApiServer;

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
  ApiServer server;
  tovrel::http::ClientConnection c("127.0.0.1", server.port());
  tovrel::http::Headers h;
  h.set("Content-Type", "application/json");
  const std::string bodies[2] = {nlohmann::json{{"email", ApiServer::kAdminEmail}}.dump(),
                                 nlohmann::json{{"email", "nobody@hotel.test"}}.dump()};
  std::vector<double> ms[2];
  std::string answers[2];
  for (int i = 0; i < rounds; ++i) {
    for (int k = 0; k < 2; ++k) {
      auto t0 = steady_clock::now();
      auto r = c.request("POST", "/api/v1/auth/password-reset/request", h, bodies[k]);
      ms[k].push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      answers[k] = std::to_string(r.status) + " " + r.body;
      std::this_thread::sleep_for(5ms);
    }
  }
  const char* names[2] = {"known address", "unknown address"};
  double median[2];
  for (int k = 0; k < 2; ++k) {
    std::sort(ms[k].begin(), ms[k].end());
    median[k] = ms[k][ms[k].size() / 2];
    std::printf("%-16s n=%zu median %.3f ms, p90 %.3f ms\n", names[k], ms[k].size(), median[k],
                ms[k][ms[k].size() * 9 / 10]);
  }
  std::printf("known / unknown median: %.2f; answers %s\n", median[0] / median[1],
              answers[0] == answers[1] ? "identical" : "DIFFER");
  return answers[0] == answers[1] ? 0 : 1;
}
