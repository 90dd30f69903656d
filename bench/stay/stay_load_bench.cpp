// Load on the assembled server over HTTP against a real database: each client
// books its own room night after night, pays into one of a few shared bills, and
// now and then opens a walk-in bill. Reports throughput and latency percentiles,
// then checks that no payment was lost and that bill numbers are unique and gap-free.
//
// Every payment is answered with the whole bill, so a bill that collects
// thousands of payments makes each answer hundreds of kilobytes. A guest's folio
// carries tens of lines, so by default each shared bill is settled after a number
// of payments and a fresh one takes its place, the clients sharing it carrying on.
// Usage: bench_stay [seconds] [clients] [shared bills] [payments per bill; 0: never
// settled] [rooms per client]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "support/http_client.h"
#include "security/token_manager.h"
#include "support/pg_harness.h"
#include "support/running_server.h"

using namespace tovrel;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string day(int offset) {
  auto d = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(offset);
  std::chrono::year_month_day ymd(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

struct Stats {
  std::vector<double> ms;
  int failures = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 32;
  const int kSharedBills = argc > 3 ? std::atoi(argv[3]) : 4;
  const int perBill = argc > 4 ? std::atoi(argv[4]) : 25;
  // Each client books its own rooms in turn, night after night. A room's
  // availability check reads every stay the room has had, so the run's thousands
  // of bookings are spread over the rooms of a large hotel rather than piled on a
  // few rooms as years of history.
  const int roomsPerClient = std::max(1, argc > 5 ? std::atoi(argv[5]) : 8);

  testing::TestDatabase db;
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "bench-secret");
  app::Options opts;
  opts.RateLimit = 1 << 30;
  testing::RunningServer server(opts);
  security::TokenManager tokens("bench-secret", std::chrono::hours(1));
  uint64_t user = db.pool()
                      .exec("INSERT INTO users (email, name, password_hash) VALUES ('b@h.lk', 'Bench', 'x') RETURNING id")
                      .front()
                      .get<uint64_t>(0);
  const std::string token =
      tokens.Generate(user, "b@h.lk", false, {"reservations:manage", "billing:manage", "billing:view"});
  std::string type = db.pool()
                         .exec("INSERT INTO room_types (name, code, base_rate) VALUES ('Std', 'STD', 9000) "
                               "RETURNING id::text")
                         .front()
                         .get<std::string>(0);
  std::string guest =
      db.pool().exec("INSERT INTO guests (name, phone) VALUES ('Load', '0700000000') RETURNING id::text").front().get<std::string>(0);
  std::vector<std::string> rooms;
  for (int i = 0; i < clients * roomsPerClient; ++i)
    rooms.push_back(db.pool()
                        .exec("INSERT INTO rooms (room_number, room_type_id) VALUES ($1, $2::uuid) RETURNING id::text",
                              "R" + std::to_string(100 + i), type)
                        .front()
                        .get<std::string>(0));
  http::Headers h;
  h.add("Authorization", "Bearer " + token);
  h.add("Content-Type", "application/json");
  // The bills the clients share; slot i is used by clients i, i + kSharedBills, ...
  struct Slot {
    std::mutex mu;
    std::string bill;
    int payments = 0;
  };
  std::vector<Slot> slots(kSharedBills);
  for (auto& slot : slots) {
    auto res = http::fetch("127.0.0.1", server.p, "POST", "/api/v1/billing/bills", h, json{{"guest_name", "Shared"}}.dump());
    slot.bill = json::parse(res.body)["data"]["id"];
  }

  // Database sessions opened during the run: connections the server's pool had
  // to open (and authenticate) again because it kept too few idle.
  auto sessions = [&] {
    return db.pool()
        .exec("SELECT sessions FROM pg_stat_database WHERE datname = current_database()")
        .front()
        .get<int64_t>(0);
  };
  const int64_t sessionsBefore = sessions();
  std::atomic<bool> stop{false};
  std::atomic<long> paymentsOk{0};
  std::vector<Stats> booking(clients), paying(clients), opening(clients);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      http::ClientConnection conn("127.0.0.1", server.p);
      auto timed = [&](Stats& s, const std::string& path, const json& body, int want) {
        auto t0 = Clock::now();
        auto res = conn.request("POST", path, h, body.dump());
        s.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (res.status != want) ++s.failures;
        return res;
      };
      for (int n = 0; !stop.load(); ++n) {
        const int night = 1 + 2 * (n / roomsPerClient);
        const std::string& room = rooms[c * roomsPerClient + n % roomsPerClient];
        json b = {{"guest_id", guest}, {"booking_type", "RO"}, {"check_in", day(night)},
                  {"check_out", day(night + 1)}, {"rooms", {{{"room_id", room}, {"room_rate", 9000}}}}};
        timed(booking[c], "/api/v1/reservations", b, 201);
        Slot& slot = slots[c % kSharedBills];
        std::string bill;
        bool settle = false;
        {
          std::lock_guard lk(slot.mu);
          bill = slot.bill;
          settle = perBill > 0 && ++slot.payments == perBill;
        }
        if (timed(paying[c], "/api/v1/billing/bills/" + bill + "/payments",
                  {{"amount", 1.25}, {"payment_method", "CASH"}}, 201)
                .status == 201)
          ++paymentsOk;
        if (settle) {
          // This client made the bill's last payment: it opens the next one,
          // while the others may still pay into the old one meanwhile.
          auto res = timed(opening[c], "/api/v1/billing/bills", {{"guest_name", "Shared"}}, 201);
          if (res.status == 201) {
            std::lock_guard lk(slot.mu);
            slot.bill = json::parse(res.body)["data"]["id"];
            slot.payments = 0;
          }
        }
        if (n % 10 == 0) timed(opening[c], "/api/v1/billing/bills", {{"guest_name", "Walk-in"}}, 201);
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  auto report = [&](const char* name, const std::vector<Stats>& all) {
    Stats merged;
    for (auto& s : all) {
      merged.ms.insert(merged.ms.end(), s.ms.begin(), s.ms.end());
      merged.failures += s.failures;
    }
    std::printf("%-22s %8zu req  %8.1f req/s  p50 %6.2f ms  p99 %6.2f ms  failures %d\n", name, merged.ms.size(),
                static_cast<double>(merged.ms.size()) / elapsed, percentile(merged.ms, 0.5),
                percentile(merged.ms, 0.99), merged.failures);
    return merged;
  };
  const std::string settling =
      perBill > 0 ? "each settled after " + std::to_string(perBill) + " payments" : std::string("never settled");
  std::printf("%d clients, %.1f s, %d rooms, %d shared bills (%s), %lld database sessions opened\n", clients,
              elapsed, clients * roomsPerClient, kSharedBills, settling.c_str(),
              static_cast<long long>(sessions() - sessionsBefore));
  Stats a = report("create reservation", booking);
  Stats b = report("add payment", paying);
  Stats c = report("create bill", opening);
  std::vector<Stats> everything{a, b, c};
  report("all", everything);

  auto check = db.pool()
                   .exec("SELECT (SELECT COUNT(*) FROM payments), (SELECT COALESCE(SUM(amount), 0) FROM payments), "
                         "(SELECT COALESCE(SUM(paid_amount), 0) FROM bills), (SELECT COUNT(*) FROM bills), "
                         "(SELECT COUNT(DISTINCT bill_number) FROM bills), "
                         "(SELECT MAX(substr(bill_number, 6)::int) FROM bills)")
                   .front();
  const long payments = check.get<int64_t>(0);
  const double sum = check.get<double>(1), paid = check.get<double>(2);
  const long count = check.get<int64_t>(3), distinct = check.get<int64_t>(4), maxNumber = check.get<int64_t>(5);
  std::printf("payments: %ld answered 201, %ld stored, sum %.2f, bills' paid totals %.2f -> %s\n", paymentsOk.load(),
              payments, sum, paid, (payments == paymentsOk.load() && sum == paid) ? "none lost" : "LOST");
  std::printf("bill numbers: %ld bills, %ld distinct, highest %ld -> %s\n", count, distinct, maxNumber,
              (count == distinct && distinct == maxNumber) ? "unique and gap-free" : "BROKEN");
  return (payments == paymentsOk.load() && sum == paid && count == distinct && distinct == maxNumber) ? 0 : 1;
}
