// The print queue against the assembled server and a real database, with three
// loopback TCP listeners standing in for kitchen printers.
//
// Kitchen: a 12-line order whose lines are routed to three station printers in
// text mode is posted over and over. For each post: the answer time, the time
// until every listener has received its whole ticket, and, in the same run, the
// time the renderer alone takes for the same three tickets. The queue's own cost
// is the answer time minus the render time.
// Invoice: a 60-item invoice rendered to PDF.
// Usage: bench_printing [kitchen posts] [invoice renders]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "printing/pdf/pdf.h"
#include "printing/render/render.h"
#include "security/token_manager.h"
#include "support/http_client.h"
#include "support/pg_harness.h"
#include "support/pgbench.h"
#include "support/running_server.h"

using namespace tovrel;
using namespace tovrel::bench;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace render = tovrel::printing::render;

namespace {

// Converts to fractional milliseconds; whole ones would round a short render down to 0.
double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A printer on 127.0.0.1 that takes connection after connection and notes when
// each one's bytes have all arrived (the sender closed).
class Station {
 public:
  // No port is set in the zeroed address, so each station gets a free one from the kernel and
  // three can run side by side. Listening starts before the thread does, so a sender can connect
  // as soon as the constructor is done.
  Station() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 16);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    // The port the kernel chose, read back by getsockname and turned into host byte order for
    // address().
    port_ = ntohs(sa.sin_port);
    // One connection is read to its end before the next is accepted. Each connection adds one
    // entry to arrivals_, so a ticket has to come as a connection of its own for arrival(n) to
    // mean the n-th ticket.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[65536];
        // Counted locally and added to bytes_ under the lock, together with the arrival, so a
        // reader never sees one without the other.
        size_t total = 0;
        ssize_t n;
        while ((n = ::read(c, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
        ::close(c);
        std::lock_guard lk(mu_);
        arrivals_.push_back(Clock::now());
        bytes_ += total;
        cv_.notify_all();
      }
    });
  }
  // The shutdown comes first because on Linux it wakes the thread out of accept() with an error;
  // join() then finds the loop ended.
  ~Station() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // When the n-th ticket (from 1) had arrived; waits up to 5 s.
  Clock::time_point arrival(size_t n) {
    std::unique_lock lk(mu_);
    // The default time point returned on a timeout is earlier than any real arrival, so it never
    // wins the std::max in main.
    if (!cv_.wait_for(lk, std::chrono::seconds(5), [&] { return arrivals_.size() >= n; })) return Clock::time_point{};
    // Ticket 1 is entry 0; n must be at least 1.
    return arrivals_[n - 1];
  }
  size_t bytes() {
    std::lock_guard lk(mu_);
    return bytes_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> arrivals_;
  // Guarded by mu_, and never reset: warm-up tickets are included.
  size_t bytes_ = 0;
};

void report(const char* what, std::vector<double> ms) {
  std::printf("%-34s p50 %8.3f ms   p95 %8.3f ms   max %8.3f ms   (n=%zu)\n", what, percentile(ms, 0.5),
              percentile(ms, 0.95), percentile(ms, 1.0), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Measured posts only; 20 warm-up posts are added in the loop, so the default sends 320.
  const int posts = argc > 1 ? std::atoi(argv[1]) : 300;
  const int invoices = argc > 2 ? std::atoi(argv[2]) : 50;

  testing::TestDatabase db;
  // Both settings are in place before RunningServer is constructed, so that it starts on the test
  // database and with the secret used below.
  config::setInProcess("DATABASE_URL", db.url());
  config::setInProcess("JWT_SECRET", "bench-secret");
  app::Options opts;
  // High enough (1,073,741,824) that the rate limit never refuses a post of the run.
  opts.RateLimit = 1 << 30;
  opts.DirectPrinting = true;
  testing::RunningServer server(opts);
  // Has to use the same secret as JWT_SECRET above, or the server would not accept the signature
  // on the bench's token.
  security::TokenManager tokens("bench-secret", std::chrono::hours(1));
  db::Pool& pool = db.pool();
  const uint64_t user = pool.exec("INSERT INTO users (email, name, password_hash) VALUES ('b@h.lk', 'Bench', 'x') "
                                  "RETURNING id")
                            .front()
                            .get<uint64_t>(0);
  http::Headers h;
  h.add("Authorization", "Bearer " + tokens.Generate(user, "b@h.lk", false, {}));
  h.add("Content-Type", "application/json");

  // Three stations, each with its own category; four lines each, interleaved.
  Station stations[3];
  // Index s ties a category, a station name, a listener and an expected ticket together in
  // everything that follows.
  const char* categories[] = {"FOOD", "DRINKS", "DESSERT"};
  const char* names[] = {"GRILL", "BAR", "PASTRY"};
  std::vector<render::KitchenTicket> tickets(3);
  // Each station becomes a network printer at its listener's address, and a route sends one
  // category to it. The routes are what split the order into three tickets.
  for (int s = 0; s < 3; ++s) {
    std::string printer = pool.exec("INSERT INTO printers (name, kind, connection, address) "
                                    "VALUES ($1, 'thermal', 'network', $2) RETURNING id::text",
                                    names[s], stations[s].address())
                              .front()
                              .get<std::string>(0);
    pool.exec("INSERT INTO print_routes (category, printer_id) VALUES ($1, $2::uuid)", categories[s], printer);
  }
  const std::string order = pool.exec("INSERT INTO pos_orders (order_number, order_type, guest_name, created_by) "
                                      "VALUES ('POS-00001', 'DINE_IN', 'Room 12', $1) RETURNING id::text",
                                      user)
                                .front()
                                .get<std::string>(0);
  const auto orderTime = std::chrono::system_clock::now();
  for (int i = 0; i < 12; ++i) {
    const int s = i % 3;
    const std::string name = std::string(categories[s]) + " dish " + std::to_string(i + 1);
    std::string menu = pool.exec("INSERT INTO menu_items (name, code, category, price) VALUES ($1, $2, $3, 500) "
                                 "RETURNING id::text",
                                 name, "M" + std::to_string(i), categories[s])
                           .front()
                           .get<std::string>(0);
    // The added i milliseconds keep the lines apart in creation time, in the order they were
    // entered. The amount is 2 x 500 = 1000.
    pool.exec("INSERT INTO pos_order_items (order_id, menu_item_id, name, quantity, unit_price, amount, notes, "
              "created_at) VALUES ($1::uuid, $2::uuid, $3, 2, 500, 1000, 'less spicy', now() + $4 * interval '1 ms')",
              order, menu, name, i);
    // The same line goes into the ticket built by hand, so the renderer alone works on the same
    // content as the server.
    tickets[s].items.push_back({name, 2, "less spicy"});
  }
  // These fields repeat what the database rows hold: the order number, the guest and the name of
  // the user who created the order. Change them on both sides, or the two render times stop being
  // comparable.
  for (int s = 0; s < 3; ++s) {
    tickets[s].station = names[s];
    tickets[s].orderNumber = "POS-00001";
    tickets[s].guest = "Room 12";
    tickets[s].server = "Bench";
    tickets[s].time = orderTime;
  }

  // Built once, so that making the JSON is no part of the measured answer time.
  const std::string body = json{{"kind", "kitchen"}, {"order_id", order}}.dump();
  http::ClientConnection client("127.0.0.1", server.p);
  std::vector<double> answer, render, own, delivered;
  for (int i = 0; i < posts + 20; ++i) {
    const auto t0 = Clock::now();
    auto r = client.request("POST", "/api/v1/print-jobs", h, body);
    const auto t1 = Clock::now();
    if (r.status != 201) {
      std::fprintf(stderr, "POST /print-jobs answered %d: %s\n", r.status, r.body.c_str());
      return 1;
    }
    // Starts at the clock's epoch, below any real arrival.
    Clock::time_point last{};
    // A post counts as delivered when its slowest station is done: arrivals after 3, 5 and 4 ms
    // give 5 ms. Ticket numbers include the warm-up posts, hence i + 1.
    for (auto& s : stations) last = std::max(last, s.arrival(static_cast<size_t>(i + 1)));
    if (last == Clock::time_point{}) {
      std::fprintf(stderr, "a ticket never arrived\n");
      return 1;
    }
    // Rendered in the same round but after the tickets have arrived, so this work does not compete
    // with the server's own delivery.
    const auto r0 = Clock::now();
    for (const auto& t : tickets) {
      std::string bytes = render::RenderKitchenTicket(t, 80);
      if (bytes.empty()) return 1;
    }
    const double renderMs = msBetween(r0, Clock::now());
    if (i < 20) continue;  // warming up: connections, prepared statements, caches
    answer.push_back(msBetween(t0, t1));
    render.push_back(renderMs);
    // An answer in 4.0 ms with 0.5 ms of rendering leaves 3.5 ms for the queue. A single sample
    // can be negative if the renderer happened to be slower here than inside the server.
    own.push_back(msBetween(t0, t1) - renderMs);
    delivered.push_back(msBetween(t0, last));
  }
  std::printf("kitchen: 12 lines to 3 loopback printers, text mode, %d posts\n", posts);
  report("POST /print-jobs answered", answer);
  report("renderer alone, same 3 tickets", render);
  report("queue's own cost (answer - render)", own);
  report("bytes at every listener", delivered);
  // The divisor includes the 20 warm-up posts because the stations counted their bytes too.
  // Integer division drops the remainder.
  std::printf("bytes received per post: %zu\n", (stations[0].bytes() + stations[1].bytes() + stations[2].bytes()) /
                                                  static_cast<size_t>(posts + 20));

  // From here on neither the server nor the database is used; the invoice is rendered directly in
  // this process.
  printing::pdf::Invoice inv;
  inv.title = "Tax invoice";
  inv.businessName = "Lagoon Hotel";
  inv.billToName = "Sunil Perera";
  for (int i = 0; i < 60; ++i) inv.items.push_back({"Room night " + std::to_string(i + 1), 1, 12500, 12500});
  // The sums fit the items: 60 x 12500 = 750000, paid in full by the single payment below.
  inv.subtotal = 750000;
  inv.total = 750000;
  inv.payments = {{"Cash", "2025-03-14T09:00:00Z", "RCPT-1", 750000}};
  std::vector<double> pdfMs;
  size_t pdfBytes = printing::pdf::RenderInvoicePDF(inv).size();  // fonts load once, outside the timing
  for (int i = 0; i < invoices; ++i) {
    const auto t0 = Clock::now();
    // Keeping the size uses the result of each render, and it is printed below.
    pdfBytes = printing::pdf::RenderInvoicePDF(inv).size();
    pdfMs.push_back(msBetween(t0, Clock::now()));
  }
  std::printf("invoice: 60 items, 2 pages, %zu bytes\n", pdfBytes);
  report("RenderInvoicePDF", pdfMs);
  return 0;
}
