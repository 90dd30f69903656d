#include "http/server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <thread>
#include <unordered_set>

#include "base/error.h"
#include "base/error_status.h"
#include "base/json_text.h"
#include "base/request_scope.h"
#include "http/asio_common.h"
#include "http/work_pool.h"

namespace tovrel::http {

using namespace detail;

namespace {

// "host:port" with an optional host; "[::1]:80" for IPv6.
std::pair<std::string, uint16_t> splitHostPort(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) throw Error("listen " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  try {
    size_t used = 0;
    port = std::stoi(addr.substr(colon + 1), &used);
    if (used != addr.size() - colon - 1) throw std::invalid_argument("port");
  } catch (const std::exception&) {
    throw Error("listen " + addr + ": invalid port");
  }
  if (port < 0 || port > 65535) throw Error("listen " + addr + ": invalid port");
  return {host, static_cast<uint16_t>(port)};
}

std::string ipText(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// Percent-decoding of the path ("+" stays a plus); a broken escape stays as written.
std::string decodePath(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string httpDate() {
  // Formatted once per second per thread.
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t t = std::time(nullptr);
  if (t == last) return text;
  last = t;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  text = buf;
  return text;
}

// Runs fn on the work pool and resumes the awaiting coroutine on its own executor.
template <typename Token>
auto onPool(WorkPool& pool, std::function<void()> fn, Token&& token) {
  return asio::async_initiate<Token, void()>(
      [&pool](auto handler, std::function<void()> fn) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        pool.post([h, fn = std::move(fn)] {
          fn();
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, std::move(*h));
        });
      },
      token, std::move(fn));
}

// Raises the soft limit on open files to the hard one, once per process, and
// returns the limit in force: every connection takes a descriptor.
size_t openFileLimit() {
  static const size_t limit = [] {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return size_t{1024};
    rlim_t hard = rl.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : rl.rlim_max;
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur < hard) {
      rlimit want = rl;
      want.rlim_cur = hard;
      if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
    }
    return rl.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(rl.rlim_cur);
  }();
  return limit;
}

// Bodies this small are always taken, however many bytes are held: a small
// request never waits on uploads.
constexpr size_t kSmallBody = 64u << 10;

std::string errorEnvelope(std::string_view text) {
  std::string body = "{\"data\":{},\"errors\":[";
  appendJsonString(body, text);
  body += "],\"message\":";
  appendJsonString(body, text);
  body += ",\"success\":false}";
  return body;
}

}  // namespace

Listener Listener::listen(const std::string& addr) {
  auto [host, port] = splitHostPort(addr);
  asio::io_context ioc;
  tcp::acceptor acc(ioc);
  beast::error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), port);
    acc.open(ep.protocol(), ec);
    if (!ec) acc.set_option(asio::ip::v6_only(false), ec);
    if (ec) {  // no IPv6 on this machine
      ec.clear();
      if (acc.is_open()) acc.close();
      ep = tcp::endpoint(tcp::v4(), port);
      acc.open(ep.protocol(), ec);
    }
  } else {
    auto ip = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec) throw Error("listen tcp " + addr + ": invalid address");
    ep = tcp::endpoint(ip, port);
    acc.open(ep.protocol(), ec);
  }
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw Error("listen tcp " + addr + ": " + ec.message());
  return Listener(acc.release());
}

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

uint16_t Listener::port() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  struct Conn;

  // One event loop per serving thread. A connection stays on the loop that took
  // it, so its steps never need a lock or a strand; only that thread touches the
  // loop's connection set and the connections' deadlines.
  struct Loop {
    asio::io_context ioc{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    asio::steady_timer sweeper{ioc};
    std::unordered_set<Conn*> conns;
  };

  struct Acceptor {
    asio::io_context& ioc;
    tcp::acceptor acc;
    explicit Acceptor(asio::io_context& c) : ioc(c), acc(c) {}
  };
  struct Conn {
    explicit Conn(tcp::socket s, Loop& l) : sock(std::move(s)), loop(&l) {}
    tcp::socket sock;
    Loop* loop;
    std::shared_ptr<ConnContext> ctx;
    std::string address;  // the peer's, for the per-address count
    // Waiting for the next request; read by other threads choosing a
    // connection to close for a new one.
    std::atomic<bool> idle{false};
    std::atomic<bool> evicted{false};  // chosen to make room: closing
    // Held while the socket is closed, and while another thread peeks at it to
    // see whether the client has left.
    std::mutex fdMu;
    // When the current read or write must have finished; the loop's sweeper
    // closes the connection after it. Unset while the handler runs.
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };

  // The loops are declared first so that they are destroyed last: the sockets
  // held below must go before their io_contexts.
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<size_t> nextLoop{0};
  std::vector<std::thread> threads;
  std::shared_ptr<WorkPool> pool;  // where handlers run
  ServerOptions opts;
  std::shared_ptr<WebSocketRegistry> sockets = std::make_shared<WebSocketRegistry>();

  std::mutex mu;
  std::condition_variable changed;
  std::map<int, std::shared_ptr<Acceptor>> acceptors;
  std::map<uint64_t, std::shared_ptr<Conn>> conns;  // by id: oldest first
  std::unordered_map<std::string, size_t> connsPerAddress;
  size_t connCap = 0;           // all connections; leaves descriptors for the rest of the program
  size_t connCapPerClient = 0;  // per client address
  std::atomic<size_t> bodyBytesInFlight{0};
  int nextListener = 1;
  std::atomic<uint64_t> nextConn{1};
  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> cutOff{false};  // shutdown gave up waiting: answers still pending are dropped
  bool running = false;
  int serving = 0;  // threads still inside a loop's run()
  uint16_t mainPort = 0;

  // How often each loop looks for connections past their deadline: a quarter of
  // the shortest time-out, between 5 ms and 250 ms.
  std::chrono::milliseconds sweepEvery() const {
    auto shortest = std::min({opts.readTimeout, opts.writeTimeout, opts.idleTimeout});
    return std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(5),
                                                 std::chrono::milliseconds(250));
  }

  static void sweep(Loop* loop, std::chrono::milliseconds every) {
    loop->sweeper.expires_after(every);
    loop->sweeper.async_wait([loop, every](beast::error_code ec) {
      if (ec) return;
      auto now = std::chrono::steady_clock::now();
      for (Conn* c : loop->conns) {
        if (c->deadline && *c->deadline <= now) {
          c->deadline.reset();
          beast::error_code ignored;
          c->sock.close(ignored);  // the pending read or write ends with an error
        }
      }
      sweep(loop, every);
    });
  }

  void ensureThreads() {
    std::lock_guard lk(mu);
    if (running) return;
    running = true;
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Database connections, files and the program's own pipes need descriptors
    // too: connections get what is left after a reserve.
    size_t files = openFileLimit();
    connCap = files - std::min(files / 2, std::max<size_t>(160, files / 8));
    connCapPerClient = opts.maxConnsPerClient > 0 ? opts.maxConnsPerClient
                                                  : std::clamp<size_t>(connCap / 4, 8, 512);
    // The database runs on this machine, so a handler waiting on it is mostly
    // waiting for these same cores: two handlers per core keep them busy, and
    // letting more in only lengthens every queue (the server's, the database's
    // locks and run queue). A handler still running after 50 ms is waiting on
    // something else (a slow report, mail, a printer) and lets one more start.
    WorkPool::Settings ws;
    ws.concurrency = 2 * cores;
    ws.maxThreads = opts.threads > 0 ? opts.threads : 64;
    ws.stallAfter = std::chrono::milliseconds(50);
    pool = WorkPool::create(ws, shared_from_this());
    int n = opts.ioThreads > 0 ? opts.ioThreads : cores;
    for (int i = 0; i < n; ++i) {
      auto loop = std::make_unique<Loop>();
      loop->work.emplace(loop->ioc.get_executor());
      sweep(loop.get(), sweepEvery());
      loops.push_back(std::move(loop));
    }
    // Each thread keeps the server state alive: a handler that is still stuck when
    // shutdown gives up finishes later against live objects.
    for (auto& loop : loops) {
      ++serving;
      threads.emplace_back([self = shared_from_this(), l = loop.get()] {
        l->ioc.run();
        std::lock_guard lk(self->mu);
        --self->serving;
        self->changed.notify_all();
      });
    }
  }

  int addListener(Listener l, int id) {
    ensureThreads();
    auto a = std::make_shared<Acceptor>(loops.front()->ioc);
    beast::error_code ec;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(l.fd(), reinterpret_cast<sockaddr*>(&ss), &len);
    a->acc.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), l.release(), ec);
    if (ec) throw Error("serve: " + ec.message());
    {
      std::lock_guard lk(mu);
      if (id < 0) id = nextListener++;
      acceptors[id] = a;
    }
    asio::co_spawn(a->ioc, acceptLoop(this, a, id), asio::detached);
    return id;
  }

  static asio::awaitable<void> acceptLoop(Impl* self, std::shared_ptr<Acceptor> a, int id) {
    auto backoff = std::chrono::milliseconds(5);
    for (;;) {
      // New connections are dealt to the loops in turn.
      Loop& loop = *self->loops[self->nextLoop++ % self->loops.size()];
      tcp::socket sock(loop.ioc);
      beast::error_code ec;
      co_await a->acc.async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !a->acc.is_open() || self->shuttingDown) co_return;
        // Out of descriptors or a similar passing failure: wait and try again.
        asio::steady_timer t(a->ioc, backoff);
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      backoff = std::chrono::milliseconds(5);
      self->adopt(std::move(sock), loop, id);
    }
  }

  void adopt(tcp::socket sock, Loop& loop, int listenerId) {
    beast::error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    // Answers are first written straight away; only what the socket cannot take
    // at once waits for the loop.
    sock.non_blocking(true, ec);
    auto c = std::make_shared<Conn>(std::move(sock), loop);
    c->ctx = std::make_shared<ConnContext>();
    auto& ctx = *c->ctx;
    ctx.id = nextConn++;
    ctx.listener = listenerId;
    auto remote = c->sock.remote_endpoint(ec);
    if (!ec) {
      ctx.remoteAddress = ipText(remote.address());
      ctx.remotePort = remote.port();
    }
    auto local = c->sock.local_endpoint(ec);
    if (!ec) {
      ctx.localAddress = ipText(local.address());
      ctx.localPort = local.port();
    }
    c->address = ctx.remoteAddress;
    std::shared_ptr<Conn> victim;
    {
      std::lock_guard lk(mu);
      size_t& mine = connsPerAddress[c->address];
      const bool overMine = mine >= connCapPerClient;
      if (overMine || conns.size() >= connCap) {
        victim = oldestIdleLocked(overMine ? &c->address : nullptr);
        if (!victim) {
          if (mine == 0) connsPerAddress.erase(c->address);
          c->sock.close(ec);
          return;
        }
      }
      ++mine;
      conns[ctx.id] = c;
    }
    if (victim) closeConn(victim);
    std::weak_ptr<Conn> weak(c);
    ctx.setCloser([weak] {
      if (auto conn = weak.lock()) closeConn(conn);
    });
    ctx.setGoneCheck([weak] {
      auto conn = weak.lock();
      return !conn || peerLeft(*conn);
    });
    if (opts.connContext) opts.connContext(ctx);
    asio::co_spawn(loop.ioc, session(this, c), asio::detached);
  }

  // The oldest connection waiting for a request, of address (any when null),
  // marked as chosen so that no other accept picks it too.
  std::shared_ptr<Conn> oldestIdleLocked(const std::string* address) {
    for (auto& [id, c] : conns) {
      if (!c->idle || (address && c->address != *address)) continue;
      if (!c->evicted.exchange(true)) return c;
    }
    return nullptr;
  }

  // Whether the peer has closed its side: a read would see the end of the
  // stream (or an error) now. Data still waiting counts as the client being there.
  static bool peerLeft(Conn& c) {
    std::lock_guard lk(c.fdMu);
    if (!c.sock.is_open()) return true;
    char b;
    ssize_t n = ::recv(c.sock.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }

  static bool clientGone(const void* ctx) { return static_cast<const ConnContext*>(ctx)->clientGone(); }

  static void closeSocket(Conn& c) {
    std::lock_guard lk(c.fdMu);
    beast::error_code ec;
    c.sock.shutdown(tcp::socket::shutdown_both, ec);
    c.sock.close(ec);
  }

  static void closeConn(const std::shared_ptr<Conn>& c) {
    asio::post(c->loop->ioc, [c] { closeSocket(*c); });
  }

  void forget(const Conn& c) {
    std::lock_guard lk(mu);
    conns.erase(c.ctx->id);
    if (auto it = connsPerAddress.find(c.address); it != connsPerAddress.end() && --it->second == 0)
      connsPerAddress.erase(it);
    changed.notify_all();
  }

  // Counts n body bytes as held; false when that would pass the cap.
  bool reserveBody(size_t n) {
    size_t held = bodyBytesInFlight.load();
    do {
      if (n > kSmallBody && held + n > opts.maxBodyBytesInFlight) return false;
    } while (!bodyBytesInFlight.compare_exchange_weak(held, held + n));
    return true;
  }

  // What reading one request learnt and holds: its route's body limit and the
  // body bytes counted for it until the request is done.
  struct Reading {
    explicit Reading(Impl* s) : self(s) {}
    ~Reading() { self->bodyBytesInFlight -= reserved; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    Impl* self;
    const BodyLimit* limit = nullptr;
    size_t reserved = 0;
  };

  const BodyLimit& limitFor(std::string_view method, std::string_view path) {
    if (opts.bodyLimit) return opts.bodyLimit(method, path);
    return serverLimit;
  }
  BodyLimit serverLimit;  // when no hook is set: maxBodyBytes for every request

  static void expireIn(Conn& c, std::chrono::milliseconds d) { c.deadline = std::chrono::steady_clock::now() + d; }

  // Answers a body that will not be read (over its limit, or no room for it now),
  // then reads and drops what the client still sends (for a while), so that it
  // sees the answer instead of a reset connection.
  static asio::awaitable<void> refuseBody(Impl* self, std::shared_ptr<Conn> c, unsigned version, int status,
                                          std::string_view text) {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), version};
    res.set(bhttp::field::content_type, "application/json; charset=utf-8");
    res.set(bhttp::field::date, httpDate());
    res.body() = errorEnvelope(text);
    res.keep_alive(false);
    res.prepare_payload();
    beast::error_code ec;
    expireIn(*c, self->opts.writeTimeout);
    co_await bhttp::async_write(c->sock, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    c->sock.shutdown(tcp::socket::shutdown_send, ec);
    expireIn(*c, self->opts.readTimeout);
    std::vector<char> scratch(64 * 1024);
    size_t drained = 0;
    while (drained < self->opts.maxBodyBytes + (1u << 20)) {
      size_t n = co_await c->sock.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      drained += n;
    }
  }

  static asio::awaitable<void> writeSimple(Impl* self, std::shared_ptr<Conn> c, bhttp::status st,
                                           unsigned version) {
    bhttp::response<bhttp::string_body> res{st, version};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::to_string(static_cast<int>(st)) + " " + std::string(bhttp::obsolete_reason(st));
    res.keep_alive(false);
    res.prepare_payload();
    beast::error_code ec;
    expireIn(*c, self->opts.writeTimeout);
    co_await bhttp::async_write(c->sock, res, asio::redirect_error(asio::use_awaitable, ec));
  }

  static Request toRequest(BeastRequest& b, const std::shared_ptr<ConnContext>& ctx) {
    Request r;
    r.method = std::string(b.method_string());
    r.target = std::string(b.target());
    std::string_view t = r.target;
    auto q = t.find('?');
    r.path = decodePath(t.substr(0, q));
    if (q != std::string_view::npos) r.rawQuery = std::string(t.substr(q + 1));
    for (const auto& f : b) r.headers.add(std::string(f.name_string()), std::string(f.value()));
    r.body = std::move(b.body());
    r.conn = ctx;
    r.webSocketUpgrade = bws::is_upgrade(b);
    return r;
  }

  // How reading one request ended.
  enum class ReadEnd { Complete, Closed, BadRequest, HeaderTooLarge, BodyTooLarge, Busy };

  // Once the header is in and a body follows: the route's limit, checked against
  // the announced length before any of the body is read, and the body's bytes
  // counted as held (for a chunked body, as many as its limit allows).
  static std::optional<ReadEnd> admitBody(Impl* self, bhttp::request_parser<bhttp::string_body>& parser,
                                          Reading& rd) {
    auto len = parser.content_length();
    if (!parser.chunked() && (!len || *len == 0)) return std::nullopt;
    const auto& h = parser.get();
    std::string_view target(h.target().data(), h.target().size());
    std::string_view method(h.method_string().data(), h.method_string().size());
    rd.limit = &self->limitFor(method, decodePath(target.substr(0, target.find('?'))));
    const size_t max = std::min(rd.limit->bytes, self->opts.maxBodyBytes);
    if (len && *len > max) return ReadEnd::BodyTooLarge;
    parser.body_limit(max);
    const size_t want = len ? static_cast<size_t>(*len) : max;
    if (!self->reserveBody(want)) return ReadEnd::Busy;
    rd.reserved = want;
    return std::nullopt;
  }

  // Reads one request into parser, using what buf already holds first. Answers
  // "100 Continue" when the client waits for it.
  static asio::awaitable<ReadEnd> readRequest(Impl* self, Conn& c, beast::flat_buffer& buf,
                                              bhttp::request_parser<bhttp::string_body>& parser, Reading& rd) {
    beast::error_code ec;
    bool headerSeen = false;
    for (;;) {
      bool needMore = buf.size() == 0;
      if (!needMore) {
        size_t used = parser.put(buf.data(), ec);
        buf.consume(used);
        if (ec == bhttp::error::need_more) {
          ec.clear();
          needMore = true;
        } else if (ec == bhttp::error::header_limit) {
          co_return ReadEnd::HeaderTooLarge;
        } else if (ec == bhttp::error::body_limit) {
          co_return ReadEnd::BodyTooLarge;
        } else if (ec) {
          co_return ReadEnd::BadRequest;
        }
      }
      if (parser.is_header_done() && !headerSeen) {
        headerSeen = true;
        if (auto refused = admitBody(self, parser, rd)) co_return *refused;
        parser.eager(true);
        if (!parser.is_done() && bhttp::token_list(parser.get()[bhttp::field::expect]).exists("100-continue")) {
          bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, parser.get().version()};
          co_await bhttp::async_write(c.sock, cont, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return ReadEnd::Closed;
        }
      }
      if (parser.is_done()) co_return ReadEnd::Complete;
      if (!needMore && buf.size() > 0) continue;
      size_t n = co_await c.sock.async_read_some(buf.prepare(headerSeen ? 64 * 1024 : 4096),
                                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return ReadEnd::Closed;  // the client left, or the read time ran out
      buf.commit(n);
    }
  }

  // The status line and header fields of an answer. Content-Length, Date and
  // Connection are the server's own; the handler's fields keep their order.
  static std::string responseHead(const Response& res, unsigned version, bool keepAlive, size_t bodySize) {
    std::string h;
    h.reserve(256);
    h += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    h += std::to_string(res.status);
    h += ' ';
    auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(res.status));
    h.append(reason.data(), reason.size());
    h += "\r\n";
    auto field = [&h](std::string_view name, std::string_view value) {
      h += name;
      h += ": ";
      size_t at = h.size();
      h += value;
      // A line break in a value would start a field of its own: never sent.
      for (size_t i = h.find_first_of("\r\n", at); i != std::string::npos; i = h.find_first_of("\r\n", i + 1))
        h[i] = ' ';
      h += "\r\n";
    };
    bool hasType = false;
    for (const auto& [k, v] : res.headers.all()) {
      if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Date") || beast::iequals(k, "Connection") ||
          beast::iequals(k, "Transfer-Encoding"))
        continue;
      if (k.find_first_of("\r\n: ") != std::string::npos || k.empty()) continue;
      if (beast::iequals(k, "Content-Type")) hasType = true;
      field(k, v);
    }
    if (bodySize > 0 && !hasType) field("Content-Type", "text/plain; charset=utf-8");
    field("Date", httpDate());
    if (version == 10 && keepAlive) field("Connection", "keep-alive");
    if (version != 10 && !keepAlive) field("Connection", "close");
    if (res.status != 204 && res.status != 304) field("Content-Length", std::to_string(bodySize));
    h += "\r\n";
    return h;
  }

  // Writes head and body: straight away as far as the socket takes them, the
  // rest through the loop.
  static asio::awaitable<beast::error_code> writeAnswer(Conn& c, std::string_view head, std::string_view body) {
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body)};
    const size_t total = head.size() + body.size();
    beast::error_code ec;
    size_t n = c.sock.write_some(bufs, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec.clear();
      n = 0;
    }
    if (ec || n == total) co_return ec;
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(bufs);
    rest.consume(n);
    co_await asio::async_write(c.sock, rest, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  static asio::awaitable<void> session(Impl* self, std::shared_ptr<Conn> c) {
    const auto& opts = self->opts;
    c->loop->conns.insert(c.get());
    beast::flat_buffer buf;
    beast::error_code ec;
    bool first = true;
    for (;;) {
      if (buf.size() == 0) {
        // Wait for the request's first bytes: a new connection for the read time,
        // a kept-alive one for the idle time. Shutdown closes connections here.
        c->idle = true;
        if (self->shuttingDown) break;
        expireIn(*c, first ? opts.readTimeout : opts.idleTimeout);
        size_t n = co_await c->sock.async_read_some(buf.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
        c->idle = false;
        if (ec) break;
        buf.commit(n);
      }
      first = false;

      Reading rd(self);
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(static_cast<uint32_t>(opts.maxHeaderBytes));
      // The body's limit is its route's, known once the header is in; the parser
      // stops after the header so that nothing of the body is taken before.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // Beast takes "none" as zero
      parser.eager(false);
      expireIn(*c, opts.readTimeout);
      ReadEnd end = co_await readRequest(self, *c, buf, parser, rd);
      if (end == ReadEnd::BodyTooLarge || end == ReadEnd::Busy) {
        static const BodyLimit tooLarge;
        const BodyLimit& limit = rd.limit ? *rd.limit : tooLarge;
        const unsigned version = parser.is_header_done() ? parser.get().version() : 11;
        if (end == ReadEnd::Busy) co_await refuseBody(self, c, version, 503, kServerBusyText);
        else co_await refuseBody(self, c, version, limit.status, limit.text);
        break;
      }
      if (end == ReadEnd::HeaderTooLarge) {
        co_await writeSimple(self, c, bhttp::status::request_header_fields_too_large, 11);
        break;
      }
      if (end == ReadEnd::BadRequest) {
        co_await writeSimple(self, c, bhttp::status::bad_request, 11);
        break;
      }
      if (end != ReadEnd::Complete) break;
      unsigned version = parser.get().version();

      BeastRequest breq = parser.release();
      Request req = toRequest(breq, c->ctx);
      Response res;
      auto handle = [&] {
        // Work far below the handler (password hashing) may ask who the client
        // is and whether it is still there.
        RequestScope scope(c->address, &clientGone, c->ctx.get());
        try {
          opts.handler(req, res);
        } catch (const Error& e) {
          res = Response();
          if (e.kind() == ErrorKind::Busy) res.error(503, kServerBusyText);
          else res.noContent(500);
        } catch (...) {
          res = Response();
          res.noContent(500);
        }
      };
      c->deadline.reset();
      if (opts.runsInline && opts.runsInline(req)) handle();
      else co_await onPool(*self->pool, handle, asio::use_awaitable);

      if (self->cutOff) break;
      if (res.upgrading()) {
        if (req.webSocketUpgrade && !self->shuttingDown) {
          auto up = res.upgradeRequest();
          c->loop->conns.erase(c.get());
          self->forget(*c);
          c->sock.non_blocking(false, ec);
          startWebSocket(Stream(std::move(c->sock)), std::move(breq), c->ctx, up->handlers, up->options,
                         self->sockets, self->pool);
          co_return;
        }
        res = Response();
        res.error(400, "websocket upgrade required");
      }

      const bool head = req.method == "HEAD";
      const bool keepAlive = breq.keep_alive() && !self->shuttingDown;
      const bool bodiless = res.status == 204 || res.status == 304;
      std::string headText = responseHead(res, version, keepAlive, bodiless ? 0 : res.body.size());
      expireIn(*c, opts.writeTimeout);
      ec = co_await writeAnswer(*c, headText, head || bodiless ? std::string_view() : std::string_view(res.body));
      if (ec || !keepAlive || self->shuttingDown) break;
    }
    c->deadline.reset();
    c->loop->conns.erase(c.get());
    {
      std::lock_guard lk(c->fdMu);
      c->sock.shutdown(tcp::socket::shutdown_send, ec);
      c->sock.close(ec);
    }
    self->forget(*c);
  }

  bool shutdown(std::chrono::milliseconds timeout) {
    shuttingDown = true;
    std::vector<std::shared_ptr<Acceptor>> accs;
    std::vector<std::shared_ptr<Conn>> open;
    {
      std::lock_guard lk(mu);
      for (auto& [id, a] : acceptors) accs.push_back(a);
      acceptors.clear();
      for (auto& [id, c] : conns) open.push_back(c);
    }
    for (auto& a : accs)
      asio::post(a->ioc, [a] {
        beast::error_code ec;
        a->acc.close(ec);
      });
    // Idle connections close now; busy ones close after their response.
    for (auto& c : open)
      asio::post(c->loop->ioc, [c] {
        beast::error_code ec;
        if (c->idle) c->sock.cancel(ec);
      });
    bool clean;
    {
      std::unique_lock lk(mu);
      clean = changed.wait_for(lk, timeout, [&] { return conns.empty(); });
      open.clear();
      for (auto& [id, c] : conns) open.push_back(c);
    }
    if (!clean) cutOff = true;
    for (auto& c : open) closeConn(c);
    sockets->closeAll();
    stopThreads(std::min<std::chrono::milliseconds>(timeout + std::chrono::milliseconds(100), std::chrono::seconds(1)));
    return clean;
  }

  // Stops the serving threads. Threads still inside a handler after grace are left
  // to finish on their own; they hold this state alive until then.
  void stopThreads(std::chrono::milliseconds grace) {
    std::vector<std::thread> ts;
    {
      std::lock_guard lk(mu);
      ts.swap(threads);
      if (pool) pool->stop();
    }
    if (ts.empty()) return;
    // Let the sockets closed above finish closing, then stop.
    for (auto& loop : loops) {
      auto t = std::make_shared<asio::steady_timer>(loop->ioc, std::chrono::milliseconds(20));
      t->async_wait([l = loop.get(), t](beast::error_code) {
        l->work.reset();
        l->ioc.stop();
      });
    }
    {
      std::unique_lock lk(mu);
      changed.wait_for(lk, grace + std::chrono::milliseconds(20), [&] { return serving == 0; });
    }
    for (auto& th : ts) th.detach();
  }
};

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->opts = std::move(options);
  impl_->serverLimit.bytes = impl_->opts.maxBodyBytes;
}

Server::~Server() {
  if (!impl_->shuttingDown) impl_->shutdown(std::chrono::milliseconds(0));
}

void Server::Start() {
  Listener l = Listener::listen(impl_->opts.addr);
  impl_->mainPort = l.port();
  impl_->addListener(std::move(l), 0);
}

int Server::Serve(Listener listener) {
  if (impl_->shuttingDown) throw Error("http: Server closed");
  return impl_->addListener(std::move(listener), -1);
}

void Server::CloseListener(int id) {
  std::shared_ptr<Impl::Acceptor> a;
  {
    std::lock_guard lk(impl_->mu);
    auto it = impl_->acceptors.find(id);
    if (it == impl_->acceptors.end()) return;
    a = it->second;
    impl_->acceptors.erase(it);
  }
  asio::post(a->ioc, [a] {
    beast::error_code ec;
    a->acc.close(ec);
  });
}

bool Server::Shutdown(std::chrono::milliseconds timeout) { return impl_->shutdown(timeout); }

uint16_t Server::port() const { return impl_->mainPort; }
const ServerOptions& Server::options() const { return impl_->opts; }

}  // namespace tovrel::http
