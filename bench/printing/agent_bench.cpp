// A receipt's way to a print agent against its way to a network printer, in the
// same run, over the request pipeline, the print routes and a real database.
//
// Ten fake print agents hold their WebSockets open and answer every job "done" at
// once. A receipt is posted to a printer of one agent after another, and the same
// receipt to a loopback TCP listener standing in for a network printer, in turn.
// For each: the time from sending POST /print-jobs until the job's frame has
// arrived at the agent, or until the listener has every byte (the printer
// connection closed).
// Usage: bench_print_agents [posts per path]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/routes.h"
#include "base/error.h"
#include "base/random.h"
#include "http/server.h"
#include "printing/handler.h"
#include "printing/service.h"
#include "security/token_manager.h"
#include "support/http_client.h"
#include "support/pg_harness.h"
#include "support/pgbench.h"
#include "support/ws_client.h"
#include "worker/executor.h"

using namespace tovrel;
using namespace tovrel::bench;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the fraction of a millisecond: 1,250 microseconds between a and b give 1.25. The result is
// negative if b is earlier than a.
double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A printer on 127.0.0.1: notes when each connection's bytes have all arrived.
class Listener {
 public:
  // sa starts zeroed and no port is set, so the kernel picks a free one. The socket already
  // listens when the constructor returns, so address() can be given out at once.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 16);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    // getsockname has replaced sa with the bound address; its port is in network byte order.
    port_ = ntohs(sa.sin_port);
    // Connections are drained one after another, so arrivals_ follows the order in which they were
    // accepted.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[65536];
        // read() returns 0 once the sender has closed, which marks the end of a print. The bytes
        // themselves are dropped.
        while (::read(c, buf, sizeof buf) > 0) {
        }
        ::close(c);
        // Locked only after the connection is drained, so a slow sender never holds up a caller of
        // arrival().
        std::lock_guard lk(mu_);
        arrivals_.push_back(Clock::now());
        cv_.notify_all();
      }
    });
  }
  // On Linux the shutdown makes a blocked accept() fail, and that ends the thread's loop. Without
  // it join() could wait for ever.
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // When the n-th print (from 1) had arrived; waits up to 5 s.
  Clock::time_point arrival(size_t n) {
    std::unique_lock lk(mu_);
    // A default time point means the wait ran out; main tests for that value. A print that arrived
    // before the call is found at once, because the condition is checked before sleeping.
    if (!cv_.wait_for(lk, std::chrono::seconds(5), [&] { return arrivals_.size() >= n; })) return {};
    // n counts from 1, so 0 must not be passed: it would index before the first entry.
    return arrivals_[n - 1];
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> arrivals_;
};

// When each job's frame reached its agent, by job id.
class Arrivals {
 public:
  // Called from the agents' message callbacks. A frame may come in before the POST is answered, so
  // its time is stored under the job id and wait() finds it later.
  void note(const std::string& job, Clock::time_point at) {
    std::lock_guard lk(mu_);
    at_[job] = at;
    cv_.notify_all();
  }
  // Gives the recorded time, not the time of the call, or a default time point after 5 s without
  // the frame.
  Clock::time_point wait(const std::string& job) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(5), [&] { return at_.count(job) > 0; })) return {};
    return at_[job];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Clock::time_point> at_;
};

void report(const char* what, std::vector<double> ms) {
  std::printf("%-36s p50 %7.3f ms   p95 %7.3f ms   p99 %7.3f ms   max %7.3f ms   (n=%zu)\n", what,
              percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 0.99), percentile(ms, 1.0), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Only measured posts are counted here; the warm-up rounds come on top, so the default of 500
  // makes 530 rounds.
  const int posts = argc > 1 ? std::atoi(argv[1]) : 500;
  constexpr int kAgents = 10;
  constexpr int kWarmUp = 30;

  testing::TestDatabase db;
  db::Pool& pool = db.pool();

  // The print queue as the server assembles it: direct delivery on an executor
  // of its own, the request pipeline, the token guard and the agents' socket.
  auto delivery = std::make_shared<worker::Executor>(
      worker::ExecutorSettings{.threads = 4, .maxThreads = 8, .capacity = 256});
  auto svc = std::make_shared<printing::Service>(
      db.sharedPool(), printing::ServiceOptions{.direct = true, .delivery = delivery});
  std::map<std::string, std::string> devices;  // token → device id; fixed before serving
  // The map is captured by reference and read without a lock. That holds only because main fills
  // it before server.Start() and leaves it alone afterwards.
  svc->authenticate = [&devices](const std::string& token, const std::string&) {
    auto it = devices.find(token);
    if (it == devices.end()) throw Error("device not paired", ErrorKind::InvalidCredentials);
    return it->second;
  };
  auto tokens = std::make_shared<const security::TokenManager>("bench-secret", std::chrono::hours(1));
  auto router = std::make_shared<http::Router>();
  // 1 << 30 is 1,073,741,824, far above what the run sends, so the rate limit does not shape the
  // timings.
  auto limiter = app::installPipeline(*router, {.rateLimit = 1 << 30});
  app::registerRoutes(*router, {printing::Routes(svc)}, {.tokens = tokens});
  // Port 0 lets the system choose; the clients below ask server.port() after the start. Both
  // callbacks hold the router by shared pointer, which keeps it alive as long as the server has
  // them.
  http::Server server(http::ServerOptions{
      .addr = "127.0.0.1:0",
      .handler = [router](http::Request& q, http::Response& r) { router->serve(q, r); },
      .runsInline = [router](const http::Request& q) { return router->runsInline(q); }});

  // The token below carries this row's id, so the user has to exist before the first request.
  const uint64_t user = pool.exec("INSERT INTO users (email, name, password_hash) VALUES ('b@h.lk', 'Bench', 'x') "
                                  "RETURNING id")
                            .front()
                            .get<uint64_t>(0);
  http::Headers h;
  h.add("Authorization", "Bearer " + tokens->Generate(user, "b@h.lk", false, {}));
  h.add("Content-Type", "application/json");

  Listener network;
  const std::string direct = pool.exec("INSERT INTO printers (name, kind, connection, address) "
                                       "VALUES ('Front desk', 'thermal', 'network', $1) RETURNING id::text",
                                       network.address())
                                 .front()
                                 .get<std::string>(0);
  std::vector<std::string> agentPrinters, agentTokens;
  // Index i stands for the same agent throughout: its token maps to the device id that its printer
  // row names as agent_id. A mismatch would send a job to another agent's socket or to none.
  for (int i = 0; i < kAgents; ++i) {
    const std::string device = newUuid(), token = base64Url(randomBytes(32));
    devices[token] = device;
    agentTokens.push_back(token);
    agentPrinters.push_back(pool.exec("INSERT INTO printers (name, kind, connection, address, agent_id) "
                                      "VALUES ($1, 'thermal', 'agent_network', '192.168.1.60', $2::uuid) "
                                      "RETURNING id::text",
                                      "Bar " + std::to_string(i + 1), device)
                                .front()
                                .get<std::string>(0));
  }
  server.Start();

  // Declared before the agents, so it is destroyed after them; their callbacks hold a reference to
  // it.
  Arrivals arrivals;
  std::vector<std::unique_ptr<http::WsClient>> agents;
  for (int i = 0; i < kAgents; ++i) {
    http::Headers ah;
    ah.add("X-Device-Token", agentTokens[static_cast<size_t>(i)]);
    http::WsClient::Options o;
    o.onMessage = [&arrivals](http::WsClient& c, std::string text, Clock::time_point at) {
      json j = json::parse(text);
      const std::string id = j["job_id"];
      // Noted before the answer goes out, with the time the client passed in, so neither parsing
      // nor replying counts towards the delivery time.
      arrivals.note(id, at);
      c.send(json{{"type", "result"}, {"job_id", id}, {"status", "done"}}.dump());
    };
    agents.push_back(std::make_unique<http::WsClient>("127.0.0.1", server.port(), "/api/v1/agents/ws", ah, o));
    // The loop below waits until Discovered() holds at least ten entries, so that no receipt is
    // posted before the agents have announced themselves.
    agents.back()->send(
        json{{"type", "hello"}, {"protocol", 1}, {"os", "linux"}, {"printers", {{{"name", "EPSON"}}}}}.dump());
  }
  while (svc->Discovered().size() < kAgents) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // The total matches the eight items added below: 8 x 525 = 4200.
  json receipt = {{"businessName", "Lagoon Hotel"},
                  {"numberLabel", "Bill"},
                  {"numberValue", "BILL-00042"},
                  {"date", "2025-03-14T10:00:00Z"},
                  {"items", json::array()},
                  {"total", 4200}};
  for (int i = 0; i < 8; ++i)
    receipt["items"].push_back({{"name", "Item " + std::to_string(i + 1)}, {"quantity", 1}, {"unitPrice", 525},
                                {"amount", 525}});

  http::ClientConnection client("127.0.0.1", server.port());
  // Returns the id of the first job in the answer, which is the key the agent's frame carries. Any
  // status but 201 ends the process, since the timings would mean nothing.
  auto post = [&](const std::string& printer) -> std::string {
    auto r = client.request("POST", "/api/v1/print-jobs", h,
                            json{{"kind", "receipt"}, {"printer_id", printer}, {"receipt", receipt}}.dump());
    if (r.status != 201) {
      std::fprintf(stderr, "POST /print-jobs answered %d: %s\n", r.status, r.body.c_str());
      std::exit(1);
    }
    return json::parse(r.body)["data"]["jobs"][0]["id"];
  };

  std::vector<double> agentMs, directMs;
  size_t printed = 0;
  for (int i = 0; i < posts + kWarmUp; ++i) {
    const auto a0 = Clock::now();
    // The agents take turns: round 0 goes to agent 0, round 13 to agent 3.
    const std::string job = post(agentPrinters[static_cast<size_t>(i % kAgents)]);
    // Waiting starts only after the answer, yet a1 is when the frame came in, so it can lie before
    // the moment post() returned.
    const auto a1 = arrivals.wait(job);
    // The direct post starts only after the agent's frame has arrived, so the two paths do not
    // compete within a round.
    const auto d0 = Clock::now();
    post(direct);
    // The listener numbers every print since it was created, so printed has to count the warm-up
    // rounds too.
    const auto d1 = network.arrival(++printed);
    if (a1 == Clock::time_point{} || d1 == Clock::time_point{}) {
      std::fprintf(stderr, "a receipt never arrived\n");
      return 1;
    }
    if (i < kWarmUp) continue;  // connections, prepared statements, caches
    agentMs.push_back(msBetween(a0, a1));
    directMs.push_back(msBetween(d0, d1));
  }
  // Warm-up jobs are in this count as well, which is why it is printed against 2 x (500 + 30) =
  // 1060 for the default run.
  const int64_t done =
      pool.exec("SELECT count(*) FROM print_jobs WHERE status = 'done'").front().get<int64_t>(0);

  std::printf("receipt, 80 mm text, %d agents connected, %d posts per path\n", kAgents, posts);
  report("POST -> frame at the agent", agentMs);
  report("POST -> bytes at the network printer", directMs);
  // With an agent p99 of 6 ms and a direct p99 of 4 ms this gives 1.50, just within the printed
  // target.
  const double ratio = percentile(agentMs, 0.99) / percentile(directMs, 0.99);
  std::printf("p99 agent / direct: %.2f (target <= 1.5 and agent p99 < 20 ms)\n", ratio);
  std::printf("jobs done: %lld of %d\n", static_cast<long long>(done), 2 * (posts + kWarmUp));
  // Taken down from the outside in: first the agents' sockets, then the server, and last the
  // executor that delivers the direct prints.
  agents.clear();
  server.Shutdown(std::chrono::seconds(2));
  delivery->shutdown(std::chrono::seconds(2));
  return 0;
}
