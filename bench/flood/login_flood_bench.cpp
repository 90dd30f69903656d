// A flood of wrong-password log-ins against the assembled server, under the
// rate limit, from four loopback addresses (127.0.0.2 to 127.0.0.5), while
// GET /api/v1/rooms is timed from 127.0.0.1 and correct log-ins are tried from
// 127.0.0.6. The attackers send at a fixed rate whatever the answers, and give
// up on an answer after a few seconds, closing the connection, as a script with
// a time-out does. After the flood, the time until GET /api/v1/rooms answers
// within 50 ms again shows how long the server keeps working off the flood.
// Prints one line of figures for run.sh to collect.
// Usage: bench_login_flood [seconds] [attempts per second per address]
#include <utility>  // before Asio's awaitable header (g++ 12 with Boost 1.74)

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "db/db.h"
#include "security/token_manager.h"
#include "support/pg_cluster.h"
#include "support/pg_harness.h"
#include "support/running_server.h"

using namespace tovrel;
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAdminEmail = "flood-admin@hotel.test";
constexpr const char* kAdminPassword = "flood-admin-password";

struct Result {
  int status = 0;  // 0: no answer
  double ms = 0;
  bool timedOut = false;
};

// One request on a connection of its own from source; the answer is read until
// the server closes (the request asks it to).
asio::awaitable<Result> send(asio::io_context& io, std::string source, uint16_t port, std::string raw,
                             std::chrono::milliseconds limit) {
  const auto t0 = Clock::now();
  auto sock = std::make_shared<tcp::socket>(io);
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(io, limit);
  timer.async_wait([sock, expired](boost::system::error_code ec) {
    if (ec) return;
    *expired = true;
    boost::system::error_code ignored;
    sock->close(ignored);
  });
  boost::system::error_code ec;
  std::string got;
  sock->open(tcp::v4(), ec);
  if (!ec) sock->bind({asio::ip::make_address(source), 0}, ec);
  if (!ec)
    co_await sock->async_connect({asio::ip::make_address("127.0.0.1"), port},
                                 asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await asio::async_write(*sock, asio::buffer(raw), asio::redirect_error(asio::use_awaitable, ec));
  char buf[4096];
  while (!ec) {
    size_t n = co_await sock->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    got.append(buf, n);
  }
  timer.cancel();
  Result r;
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  r.timedOut = *expired;
  if (got.starts_with("HTTP/1.1 ") && got.size() > 12) r.status = std::atoi(got.c_str() + 9);
  co_return r;
}

std::string request(const std::string& method, const std::string& path, const std::string& token,
                    const std::string& body) {
  std::string raw = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!token.empty()) raw += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty())
    raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return raw + "\r\n" + body;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Sends make() from source every period until end, each with its own time limit;
// every result goes to out.
asio::awaitable<void> every(asio::io_context& io, std::string source, uint16_t port, Clock::duration period,
                            Clock::time_point end, std::function<std::string()> make, std::chrono::milliseconds limit,
                            std::vector<Result>& out) {
  asio::steady_timer tick(io);
  for (auto at = Clock::now(); at < end; at += period) {
    tick.expires_at(at);
    boost::system::error_code ec;
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    asio::co_spawn(
        io,
        [&io, source, port, raw = make(), limit, &out]() -> asio::awaitable<void> {
          out.push_back(co_await send(io, source, port, raw, limit));
        },
        asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int perSecond = argc > 2 ? std::atoi(argv[2]) : 45;

  // Hundreds of connections wait at once on both ends of the flood.
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }

  // The bench leaves without shutting the server down (below), so the cluster is
  // one it can stop itself, unless the caller named one.
  std::unique_ptr<testing::PgCluster> cluster;
  if (const char* url = std::getenv("TOVREL_TEST_PG_URL"); !url || !*url) {
    cluster = testing::PgCluster::start();
    ::setenv("TOVREL_TEST_PG_URL", cluster->adminUrl().c_str(), 1);
  }
  auto& db = *new testing::TestDatabase();
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "bench-secret");
  config::setInProcess("AUTH_BOOTSTRAP_ADMIN_EMAIL", kAdminEmail);
  config::setInProcess("AUTH_BOOTSTRAP_ADMIN_NAME", "Flood Admin");
  config::setInProcess("AUTH_BOOTSTRAP_ADMIN_PASSWORD", kAdminPassword);
  app::Options opts;
  opts.RateLimit = 1 << 30;  // the flood stays under the limit, as a patient attacker's would
  opts.SkipSuperAdmin = true;
  auto& server = *new testing::RunningServer(opts);

  security::TokenManager tokens("bench-secret", std::chrono::hours(1));
  uint64_t user = db.pool()
                      .exec("INSERT INTO users (email, name, password_hash) VALUES ('desk@h.lk', 'Desk', 'x') "
                            "RETURNING id")
                      .front()
                      .get<uint64_t>(0);
  const std::string token = tokens.Generate(user, "desk@h.lk", false, {"rooms:view"});
  std::string type = db.pool()
                         .exec("INSERT INTO room_types (name, code, base_rate) VALUES ('Std', 'STD', 9000) "
                               "RETURNING id::text")
                         .front()
                         .get<std::string>(0);
  for (int i = 0; i < 20; ++i)
    db.pool().exec("INSERT INTO rooms (room_number, room_type_id) VALUES ($1, $2::uuid)", "R" + std::to_string(100 + i),
                   type);

  const std::string wrong =
      request("POST", "/api/v1/auth/login", "",
              nlohmann::json{{"email", kAdminEmail}, {"password", "not-the-password"}}.dump());
  const std::string right =
      request("POST", "/api/v1/auth/login", "", nlohmann::json{{"email", kAdminEmail}, {"password", kAdminPassword}}.dump());
  const std::string rooms = request("GET", "/api/v1/rooms", token, "");

  asio::io_context io;
  // A server that has been serving for a while keeps database connections open:
  // a burst of reads first, so that the flood meets a warm server, not its start.
  std::vector<Result> warmUp;
  for (int i = 0; i < 48; ++i)
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { warmUp.push_back(co_await send(io, "127.0.0.1", server.p, rooms, 30s)); },
        asio::detached);
  io.run();
  io.restart();

  std::vector<Result> attacks, probes, logins, drain;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  for (int a = 2; a <= 5; ++a)
    asio::co_spawn(io,
                   every(io, "127.0.0." + std::to_string(a), server.p, std::chrono::microseconds(1000000 / perSecond),
                         end, [&] { return wrong; }, 5s, attacks),
                   asio::detached);
  asio::co_spawn(io, every(io, "127.0.0.1", server.p, 50ms, end, [&] { return rooms; }, 30s, probes), asio::detached);
  asio::co_spawn(io, every(io, "127.0.0.6", server.p, 1s, end, [&] { return right; }, 30s, logins), asio::detached);
  // After the flood: one GET at a time until one answers within 50 ms (at most a minute).
  double drainSeconds = -1;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(io, end);
        boost::system::error_code ec;
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        while (Clock::now() < end + 60s) {
          Result r = co_await send(io, "127.0.0.1", server.p, rooms, 30s);
          if (r.status == 200 && r.ms < 50) {
            drainSeconds = std::chrono::duration<double>(Clock::now() - end).count();
            co_return;
          }
        }
      },
      asio::detached);
  io.run();

  std::vector<double> probeMs, loginMs;
  int probeFailed = 0, loginOk = 0;
  for (auto& r : probes) {
    probeMs.push_back(r.ms);  // a failure counts with the time it took
    if (r.status != 200) ++probeFailed;
  }
  for (auto& r : logins) {
    if (r.status == 200) {
      ++loginOk;
      loginMs.push_back(r.ms);
    }
  }
  std::map<int, int> byStatus;
  int attackTimedOut = 0;
  for (auto& r : attacks) {
    if (r.timedOut) ++attackTimedOut;
    else ++byStatus[r.status];
  }
  std::string statuses;
  for (auto& [s, n] : byStatus) statuses += " " + std::to_string(s) + ":" + std::to_string(n);
  // One line for run.sh: rooms p50 p99 max failed/total, log-ins ok/total p50, drain seconds, attack answers.
  std::printf("result rooms_p50=%.2f rooms_p99=%.2f rooms_max=%.2f rooms_failed=%d rooms_total=%zu "
              "login_ok=%d login_total=%zu login_p50=%.1f drain_s=%.2f attacks=%zu attack_timeouts=%d%s\n",
              percentile(probeMs, 0.5), percentile(probeMs, 0.99), percentile(probeMs, 1.0), probeFailed, probes.size(),
              loginOk, logins.size(), percentile(loginMs, 0.5), drainSeconds, attacks.size(), attackTimedOut,
              statuses.c_str());
  std::fflush(stdout);
  // A server still busy with the flood's backlog would hold up its own shutdown
  // for its whole time-out, and then go on with it on detached threads: the
  // figures are out, so drop its database and leave at once.
  try {
    db::Conn::open(testing::clusterAdminUrl())
        ->execScript("DROP DATABASE " + db::quoteIdent(db.name()) + " WITH (FORCE)");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "drop bench database: %s\n", e.what());
  }
  cluster.reset();
  std::_Exit(0);
}
