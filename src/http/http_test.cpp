/*
 * Checks the router in memory, then the server and its work pool while they run, over loopback
 * sockets. Most server tests start a TestServer, whose handler runs on the server's threads; the
 * test steers it through promises, so that a request is known to be inside its handler before the
 * next step. Well-formed traffic goes through ClientConnection and fetch, while rawConnection and
 * readRaw serve the tests that need control over the exact bytes or over when they are sent.
 * Timing tests pair a short limit under test with much longer waits around it, so the outcome
 * shows which limit fired.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <tuple>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include "base/request_scope.h"
#include "http/asio_common.h"
#include "support/http_client.h"
#include "http/router.h"
#include "http/server.h"
#include "http/work_pool.h"

namespace tovrel::http {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Every handler answers its own label followed by the parameters it was given, so one string
// comparison shows both which route won and what it captured.
TEST(Router, Precedence) {
  Router r;
  auto name = [](std::string n) {
    return [n](Context& c) {
      std::string out = n;
      for (const auto& [k, v] : c.req.params) out += " " + k + "=" + v;
      c.res.text(200, out);
    };
  };
  r.handle("GET", "/rooms/status-board", name("board"));
  r.handle("GET", "/rooms/:id", name("room"));
  r.handle("GET", "/rooms/:id/status", name("room-status"));
  r.handle("GET", "/users/:id/roles/:roleId", name("user-role"));
  // "/inventory/locations/code/items" fits this pattern and the next one. The fixed segment "code"
  // is preferred over ":id", so the answer is code=items and not id=code.
  r.handle("GET", "/inventory/locations/code/:code", name("by-code"));
  r.handle("GET", "/inventory/locations/:id/items", name("loc-items"));
  r.handle("GET", "/uploads/*filepath", name("file"));
  r.handle("POST", "/rooms", name("create"));
  r.handle("GET", "/", name("root"));
  r.noRoute([](Context& c) { c.res.error(404, "route not found"); });
  struct Case {
    std::string method, path, want;
  } cases[] = {
      {"GET", "/rooms/status-board", "board"},
      {"GET", "/rooms/101", "room id=101"},
      {"GET", "/rooms/status-board/status", "room-status id=status-board"},  // falls back to the parameter
      {"GET", "/users/4/roles/9", "user-role id=4 roleId=9"},
      {"GET", "/inventory/locations/code/BAR", "by-code code=BAR"},
      {"GET", "/inventory/locations/code/items", "by-code code=items"},
      {"GET", "/inventory/locations/9/items", "loc-items id=9"},
      {"GET", "/uploads/nic/a.png", "file filepath=/nic/a.png"},
      {"GET", "/", "root"},
      {"GET", "/rooms", "404"},          // only POST exists: a method mismatch is not found too
      {"DELETE", "/rooms/1", "404"},
      {"GET", "/rooms/", "404"},
      {"GET", "/rooms/1/status/x", "404"},
  };
  // Request and Response are new for each case, so parameters captured by one case cannot show up
  // in the next.
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    Response res;
    r.serve(req, res);
    // A 404 is compared by status alone, because its body is the JSON error text that noRoute
    // writes.
    EXPECT_EQ(res.status == 404 ? "404" : res.body, c.want) << c.method << " " << c.path;
  }
  // This pattern differs from "/rooms/:id" only in the parameter's name, so both match the same
  // paths. Registration has to throw instead of letting one hide the other.
  EXPECT_THROW(r.handle("GET", "/rooms/:other", name("dup")), std::exception);
}

TEST(Router, StepsRunInOrderAndAbortStopsTheChain) {
  std::vector<std::string> trace;
  Router r;
  r.use([&](Context& c) {
    trace.push_back("outer-in");
    c.next();
    trace.push_back("outer-out");
  });
  // The group's step never calls next() and the handler still runs: a step that simply returns
  // lets the chain go on. next() is for a step that has work to do after the later ones, such as
  // "outer-out".
  auto g = r.group("/g", {[&](Context& c) { trace.push_back("group"); }});
  g.handle("GET", "/ok", [&](Context& c) { trace.push_back("handler"); });
  // Aborting keeps the handler from running but does not unwind the steps already entered, so the
  // outer step still records "outer-out" in the second trace.
  r.group("/stop", {[&](Context& c) { c.abortWithError(403, "forbidden"); }}).handle("GET", "/x", [&](Context&) {
    trace.push_back("must not run");
  });
  Request req;
  req.method = "GET";
  req.path = "/g/ok";
  Response res;
  r.serve(req, res);
  EXPECT_EQ(trace, (std::vector<std::string>{"outer-in", "group", "handler", "outer-out"}));
  trace.clear();
  req.path = "/stop/x";
  r.serve(req, res);
  EXPECT_EQ(trace, (std::vector<std::string>{"outer-in", "outer-out"}));
  EXPECT_EQ(res.status, 403);
}

// A server on a free loopback port with a few routes that tests drive over sockets.
struct TestServer {
  explicit TestServer(ServerOptions o = {}) {
    // Port 0 lets the system pick a free port, so tests can run side by side; they read the real
    // one from server->port().
    o.addr = "127.0.0.1:0";
    o.threads = 4;
    // The fallback handler captures this, so a TestServer must stay where it was built. A test
    // that sets its own handler never reaches handle().
    if (!o.handler) o.handler = [this](Request& req, Response& res) { handle(req, res); };
    server = std::make_unique<Server>(std::move(o));
    server->Start();
  }
  void handle(Request& req, Response& res) {
    if (req.path == "/slow") {
      // Both promises work once: a second "/slow" on the same TestServer would throw here, so each
      // test sends at most one.
      started.set_value();
      release.get_future().wait();
      res.text(200, "finished");
    } else if (req.path == "/echo" || req.path == "/upload") {
      res.text(200, req.body);
    } else if (req.path == "/empty") {
      res.noContent(204);
    } else if (req.path == "/header") {
      // The value carries a line break on purpose; AnswersOnTheWire checks what becomes of it on
      // the wire.
      res.headers.set("X-Note", "a\r\nX-Injected: 1");
      res.text(200, "ok");
    } else if (req.path == "/conn") {
      // any_cast throws when "mark" is unset, so this route needs a connContext hook that sets it.
      res.text(200, req.conn->remoteAddress + " " + std::to_string(req.conn->listener) + " " +
                        std::any_cast<std::string>(req.conn->value("mark")));
    } else if (req.path == "/ws") {
      // The read limit of 16 bytes lets the test's "hi" through and is passed by its 64-byte
      // message.
      res.upgradeWebSocket({.onOpen = [](const std::shared_ptr<WebSocket>& ws) { ws->send("hello"); },
                            .onText = [](const std::shared_ptr<WebSocket>& ws, std::string t) { ws->send("echo:" + t); },
                            .onClose = {}},
                           WebSocketOptions{.readLimit = 16});
    } else {
      res.text(200, "ok");
    }
  }
  // Declared before server and therefore destroyed after it, so the promises that the handler uses
  // outlive the server object.
  std::promise<void> started, release;
  std::unique_ptr<Server> server;
};

TEST(Server, KeepAliveAndBodyCap) {
  ServerOptions o;
  o.maxBodyBytes = 1024;
  TestServer ts(o);
  ClientConnection c("127.0.0.1", ts.server->port());
  EXPECT_EQ(c.request("POST", "/echo", {}, "abc").body, "abc");
  EXPECT_EQ(c.request("POST", "/echo", {}, std::string(1024, 'x')).body.size(), 1024u);  // at the cap
  // One byte over the cap. The refusal also ends the kept-alive connection, which is why the
  // chunked request below opens another.
  auto big = c.request("POST", "/echo", {}, std::string(1025, 'x'));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(nlohmann::json::parse(big.body)["message"], "request body too large");
  EXPECT_EQ(big.headers.get("Connection"), "close");
  // Chunked bodies are counted as they arrive.
  ClientConnection c2("127.0.0.1", ts.server->port());
  Headers chunked;
  chunked.add("Transfer-Encoding", "chunked");
  std::string raw;
  // Chunk sizes are hexadecimal: 0x200 is 512 bytes. Two chunks make exactly the 1024 allowed, and
  // the third takes the total to 1536.
  for (int i = 0; i < 3; ++i) raw += "200\r\n" + std::string(0x200, 'y') + "\r\n";
  raw += "0\r\n\r\n";
  EXPECT_EQ(c2.request("POST", "/echo", chunked, raw).status, 413);
}

// Reads from s until want bytes of answer have arrived or the peer closes.
std::string readRaw(detail::tcp::socket& s, size_t want) {
  std::string got;
  char buf[4096];
  boost::system::error_code ec;
  // An error or the peer's close ends the loop and returns what has come so far. Callers that pass
  // 1 << 20 use this to read until the server closes, so they would hang on a connection kept
  // alive. The result can be longer than want, since one read takes up to 4096 bytes.
  while (got.size() < want) {
    size_t n = s.read_some(detail::asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

// A raw connection to a test server.
detail::tcp::socket rawConnection(detail::asio::io_context& ioc, uint16_t port) {
  // The socket keeps using ioc after it is returned, so the caller's io_context has to outlive it.
  detail::tcp::socket s(ioc);
  s.connect({detail::asio::ip::make_address("127.0.0.1"), port});
  return s;
}

std::string messageOf(const std::string& body) {
  // With exceptions turned off, text that is not JSON parses to a discarded value, which is not an
  // object, so the answer is "" and the caller's comparison fails with a readable message.
  auto j = nlohmann::json::parse(body, nullptr, false);
  return j.is_object() && j.contains("message") ? j["message"].get<std::string>() : "";
}

TEST(Server, EachRouteHasItsBodyLimitCheckedFromTheHeader) {
  // Static because the hook below returns references to them. The first takes its status 413 and
  // its text from BodyLimit's defaults; the second replaces all three values.
  static const BodyLimit json{1024}, upload{8192, 400, "photo too large"};
  ServerOptions o;
  // The return type is written out because a deduced one would be BodyLimit by value, a copy and
  // not a reference to the static objects.
  o.bodyLimit = [](std::string_view, std::string_view path) -> const BodyLimit& {
    return path == "/upload" ? upload : json;
  };
  TestServer ts(o);
  struct Case {
    std::string what, path, body;
    int status;
    std::string message;
  } cases[] = {
      {"at the default limit", "/echo", std::string(1024, 'x'), 200, ""},
      {"past the default limit", "/echo", std::string(1025, 'x'), 413, "request body too large"},
      {"at the route's limit", "/upload", std::string(8192, 'x'), 200, ""},
      {"past the route's limit", "/upload", std::string(8193, 'x'), 400, "photo too large"},
  };
  for (auto& c : cases) {
    // Each case has its own connection, so a refusal that closes one does not disturb the next.
    ClientConnection conn("127.0.0.1", ts.server->port());
    auto res = conn.request("POST", c.path, {}, c.body);
    EXPECT_EQ(res.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body) << c.what;
    } else {
      EXPECT_EQ(messageOf(res.body), c.message) << c.what;
    }
  }
  // Raw requests: a chunked body is held to its route's limit as it arrives, and
  // a 31 MB body is refused on its header alone, nothing of it ever sent.
  std::string chunked = "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Nine chunks of 0x400 (1024) bytes make 9216, one chunk past the 8192 allowed. The closing zero
  // chunk is left out, so the refusal cannot have waited for the end of the body.
  for (int i = 0; i < 9; ++i) chunked += "400\r\n" + std::string(0x400, 'y') + "\r\n";
  const std::string announced = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 31000000\r\n\r\n";
  for (auto& [raw, status, message] : {std::tuple{chunked, "400", "photo too large"},
                                       std::tuple{announced, "413", "request body too large"}}) {
    detail::asio::io_context ioc;
    auto s = rawConnection(ioc, ts.server->port());
    detail::asio::write(s, detail::asio::buffer(raw));
    // This reads until the server closes, so the test also depends on a refusal ending the
    // connection.
    std::string answer = readRaw(s, 1 << 20);
    // "HTTP/1.1 " is nine characters and the status three, hence the twelve compared.
    EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + status) << answer;
    EXPECT_EQ(messageOf(answer.substr(answer.find("\r\n\r\n") + 4)), message);
  }
  // An ordinary request still gets its answer after the refusals.
  EXPECT_EQ(fetch("127.0.0.1", ts.server->port(), "GET", "/x").body, "ok");
}

TEST(Server, BodyBytesHeldAtOnceAreCapped) {
  ServerOptions o;
  // The numbers are chosen around this cap of 204800 bytes: the held body takes 153600, and 102400
  // more would make 256000, so the second request gets 503. The small one brings the total only to
  // 154624.
  o.maxBodyBytesInFlight = 200 << 10;
  TestServer ts(o);
  // A body of 150 KiB announced and admitted (the server asks for it), not yet sent.
  detail::asio::io_context ioc;
  auto held = rawConnection(ioc, ts.server->port());
  // Expect: 100-continue makes the admission visible: once the interim answer is here, the body's
  // bytes are counted although none has been sent.
  detail::asio::write(held, detail::asio::buffer(std::string("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                                             "Content-Length: 153600\r\n\r\n")));
  // 25 is the exact length of "HTTP/1.1 100 Continue" with its two line ends.
  std::string cont = readRaw(held, 25);
  ASSERT_EQ(cont.rfind("HTTP/1.1 100 Continue", 0), 0u) << cont;
  auto big = fetch("127.0.0.1", ts.server->port(), "POST", "/echo", {}, std::string(100 << 10, 'b'));
  EXPECT_EQ(big.status, 503);
  EXPECT_EQ(messageOf(big.body), "server busy, try again");
  // Small bodies always pass.
  EXPECT_EQ(fetch("127.0.0.1", ts.server->port(), "POST", "/echo", {}, std::string(1024, 's')).status, 200);
  detail::asio::write(held, detail::asio::buffer(std::string(153600, 'h')));
  // The header and the echoed body together exceed 153600 bytes, so this may return before the
  // last of them. That is enough, since only the status line is checked.
  std::string done = readRaw(held, 153600);
  EXPECT_NE(done.find("HTTP/1.1 200 OK"), std::string::npos);
  // Once that request is done, its bytes are free again.
  EXPECT_EQ(fetch("127.0.0.1", ts.server->port(), "POST", "/echo", {}, std::string(100 << 10, 'b')).status, 200);
}

TEST(Server, ANewConnectionReplacesTheOldestIdleOneOfItsAddress) {
  ServerOptions o;
  o.maxConnsPerClient = 3;
  TestServer ts(o);
  // The open-file limit was raised to the hard limit at start.
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
  std::vector<std::unique_ptr<ClientConnection>> idle;
  // With three places and the oldest idle connection leaving first, the fourth, fifth and sixth
  // push out numbers 0, 1 and 2, and the fetch after the loop pushes out 3. Number 5 is still open
  // at the end.
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<ClientConnection>("127.0.0.1", ts.server->port()));
    EXPECT_EQ(idle.back()->request("GET", "/x").body, "ok") << i;  // then idle, kept alive
  }
  EXPECT_EQ(fetch("127.0.0.1", ts.server->port(), "GET", "/x").body, "ok");
  EXPECT_TRUE(idle[0]->closedByPeer());
  EXPECT_TRUE(idle[1]->closedByPeer());
  EXPECT_EQ(idle[5]->request("GET", "/x").body, "ok");
}

TEST(Server, AHandlerCanTellThatItsClientHasLeft) {
  // The handler refers to these promises, so they are declared before ts and outlive it.
  std::promise<bool> before, after;
  std::promise<void> started;
  ServerOptions o;
  o.handler = [&](Request& req, Response& res) {
    // Sampled before started is set. The test closes its socket only after that signal, so this
    // first answer must be false.
    before.set_value(req.conn->clientGone());
    started.set_value();
    bool gone = false;
    // Polls for up to 500 times 10 ms, about five seconds, so a server that never notices the
    // close gives a failed check and not a hang.
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = req.conn->clientGone();
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    after.set_value(gone);
    res.text(200, "late");
  };
  TestServer ts(o);
  detail::asio::io_context ioc;
  auto s = rawConnection(ioc, ts.server->port());
  detail::asio::write(s, detail::asio::buffer(std::string("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n")));
  started.get_future().wait();
  s.close();
  EXPECT_FALSE(before.get_future().get());
  EXPECT_TRUE(after.get_future().get());
}

TEST(WorkPool, ATaskWaitingInABlockingRegionLetsAnotherRun) {
  // One task at a time, and a stall only counted after a minute: the second
  // task can only run because the first said it waits.
  auto pool = WorkPool::create({.concurrency = 1, .maxThreads = 4, .stallAfter = std::chrono::minutes(1)});
  std::promise<void> secondRan;
  std::promise<void> firstDone;
  pool->post([&] {
    BlockingRegion waiting;
    secondRan.get_future().wait();
    firstDone.set_value();
  });
  pool->post([&] { secondRan.set_value(); });
  // Ten seconds is far below the one-minute stall limit, so a success here cannot come from the
  // pool counting the first task as stalled.
  EXPECT_EQ(firstDone.get_future().wait_for(10s), std::future_status::ready);
  pool->stop();
}


TEST(Server, AnswersOnTheWire) {
  TestServer ts;
  detail::asio::io_context ioc;
  detail::tcp::socket s(ioc);
  s.connect({detail::asio::ip::make_address("127.0.0.1"), ts.server->port()});
  // Three requests sent at once, one with its body split from its header by the
  // same write, are answered in order; HEAD carries the length but no body; 204
  // carries neither; a line break in a header value cannot start a field.
  detail::asio::write(s, detail::asio::buffer(std::string(
                             "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                             "HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n"
                             "GET /empty HTTP/1.1\r\nHost: x\r\n\r\n"
                             "GET /header HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  // The last request asks for Connection: close, and that is what ends this read.
  std::string all = readRaw(s, 1 << 20);
  auto first = all.find("HTTP/1.1 200 OK\r\n");
  ASSERT_EQ(first, 0u) << all;
  // Nine skips the four characters of the blank line and the five of "hello", which is where the
  // answer to HEAD must begin.
  auto headAt = all.find("\r\n\r\nhello") + 9;
  EXPECT_EQ(all.compare(headAt, 17, "HTTP/1.1 200 OK\r\n"), 0) << all;
  auto emptyAt = all.find("HTTP/1.1 204 No Content\r\n");
  ASSERT_NE(emptyAt, std::string::npos) << all;
  // Everything between the two status lines belongs to the HEAD answer, so a body sent by mistake
  // would follow the blank line and fail the ends_with check. The length 2 is that of the "ok" a
  // GET would return.
  std::string headAnswer = all.substr(headAt, emptyAt - headAt);
  EXPECT_NE(headAnswer.find("Content-Length: 2\r\n"), std::string::npos) << headAnswer;
  EXPECT_TRUE(headAnswer.ends_with("\r\n\r\n")) << headAnswer;
  // Searching from the 204 onwards passes over the 200 answers to the first two requests.
  auto lastAt = all.find("HTTP/1.1 200 OK\r\n", emptyAt);
  std::string emptyAnswer = all.substr(emptyAt, lastAt - emptyAt);
  EXPECT_EQ(emptyAnswer.find("Content-Length"), std::string::npos) << emptyAnswer;
  std::string last = all.substr(lastAt);
  // The carriage return and the line feed each become a blank, hence the two blanks after "a".
  EXPECT_NE(last.find("X-Note: a  X-Injected: 1\r\n"), std::string::npos) << last;
  EXPECT_EQ(last.find("\nX-Injected"), std::string::npos) << last;
  EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos) << last;
  EXPECT_TRUE(last.ends_with("\r\n\r\nok")) << last;
}

TEST(Server, ConnContextAndExtraListener) {
  ServerOptions o;
  o.connContext = [](ConnContext& ctx) { ctx.setValue("mark", std::string(ctx.listener == 0 ? "main" : "extra")); };
  TestServer ts(o);
  Listener extra = Listener::listen("127.0.0.1:0");
  // Read now because the listener is moved into Serve() on the next line.
  uint16_t extraPort = extra.port();
  int id = ts.server->Serve(std::move(extra));
  EXPECT_EQ(fetch("127.0.0.1", ts.server->port(), "GET", "/conn").body, "127.0.0.1 0 main");
  EXPECT_EQ(fetch("127.0.0.1", extraPort, "GET", "/conn").body, "127.0.0.1 " + std::to_string(id) + " extra");
  ts.server->CloseListener(id);
  // The listener closes on the serving threads; wait for new connections to be refused.
  bool refused = false;
  // A connection that is still answered means the listener is not closed yet, so the loop tries
  // again after 5 ms. Any exception from fetch counts as refused.
  for (int i = 0; i < 200 && !refused; ++i) {
    try {
      fetch("127.0.0.1", extraPort, "GET", "/conn", {}, {}, 200ms);
      std::this_thread::sleep_for(5ms);
    } catch (const std::exception&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(fetch("127.0.0.1", ts.server->port(), "GET", "/x").body, "ok");
}

TEST(Server, ShutdownLetsAnOpenRequestFinish) {
  TestServer ts;
  ClientConnection idle("127.0.0.1", ts.server->port());
  EXPECT_EQ(idle.request("GET", "/x").body, "ok");  // now idle on a kept-alive connection
  auto slow = std::async(std::launch::async, [&] { return fetch("127.0.0.1", ts.server->port(), "GET", "/slow"); });
  // Shutdown must not start before the slow request is inside its handler, or there would be no
  // open request to wait for.
  ts.started.get_future().wait();
  // Shutdown blocks until the open request ends, so it runs on another thread while this one
  // checks and then releases the handler.
  auto done = std::async(std::launch::async, [&] { return ts.server->Shutdown(10s); });
  EXPECT_TRUE(idle.closedByPeer());  // idle connections close at once
  EXPECT_THROW(fetch("127.0.0.1", ts.server->port(), "GET", "/x", {}, {}, 1s), std::exception);
  // Released only after the two checks above, which therefore ran while the shutdown was still
  // waiting.
  ts.release.set_value();
  auto res = slow.get();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "finished");
  // The request came in before the shutdown began, yet its answer announces the close, because the
  // header is written afterwards.
  EXPECT_EQ(res.headers.get("Connection"), "close");
  EXPECT_TRUE(done.get());
}

TEST(Server, ShutdownTimeOutCutsAStuckRequest) {
  TestServer ts;
  auto slow = std::async(std::launch::async, [&] {
    try {
      return fetch("127.0.0.1", ts.server->port(), "GET", "/slow").status;
    } catch (const std::exception&) {
      return -1;
    }
  });
  ts.started.get_future().wait();
  EXPECT_FALSE(ts.server->Shutdown(50ms));
  // Shutdown has already given up, but the handler is still waiting on this promise; without the
  // release its thread would stay blocked.
  ts.release.set_value();
  // The client sees its connection cut, which the lambda turns into -1, even though the handler is
  // released and goes on to write its answer.
  EXPECT_EQ(slow.get(), -1);
}

TEST(Server, IdleAndReadTimeOuts) {
  ServerOptions o;
  o.idleTimeout = 100ms;
  o.readTimeout = 100ms;
  TestServer ts(o);
  ClientConnection c("127.0.0.1", ts.server->port());
  EXPECT_EQ(c.request("GET", "/x").body, "ok");
  EXPECT_TRUE(c.closedByPeer());
  // A request that never completes its header is dropped after the read time.
  detail::asio::io_context ioc;
  detail::tcp::socket s(ioc);
  s.connect({detail::asio::ip::make_address("127.0.0.1"), ts.server->port()});
  // The blank line that ends a header is missing, so the server keeps waiting for more until
  // readTimeout.
  detail::asio::write(s, detail::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  char buf[64];
  boost::system::error_code ec;
  s.read_some(detail::asio::buffer(buf), ec);
  EXPECT_TRUE(ec == detail::asio::error::eof || ec == detail::asio::error::connection_reset) << ec.message();
}

TEST(Server, WebSocketTakeOver) {
  namespace bws = detail::bws;
  TestServer ts;
  detail::asio::io_context ioc;
  bws::stream<detail::tcp::socket> ws(ioc);
  ws.next_layer().connect({detail::asio::ip::make_address("127.0.0.1"), ts.server->port()});
  ws.handshake("127.0.0.1", "/ws");
  detail::beast::flat_buffer buf;
  // The greeting comes from onOpen, before the client has sent anything.
  ws.read(buf);
  EXPECT_EQ(detail::beast::buffers_to_string(buf.data()), "hello");
  // read() appends to the buffer, so without clearing it the next comparison would see "hello" in
  // front of the echo.
  buf.clear();
  ws.text(true);
  ws.write(detail::asio::buffer(std::string("hi")));
  ws.read(buf);
  EXPECT_EQ(detail::beast::buffers_to_string(buf.data()), "echo:hi");
  buf.clear();
  // Over the read limit: the server ends the session.
  ws.write(detail::asio::buffer(std::string(64, 'z')));
  boost::system::error_code ec;
  ws.read(buf, ec);
  EXPECT_TRUE(ec) << "session should have ended";
  // A plain request to the socket route is refused.
  EXPECT_EQ(fetch("127.0.0.1", ts.server->port(), "GET", "/ws").status, 400);
}

// A peer that stops reading: messages pulled from the source fill the socket's
// buffers, the write in flight stalls, and the session ends at its write time-out,
// reported as a fault; one that is told to go away first ends quietly.
TEST(Server, WebSocketStalledWriteEndsTheSession) {
  namespace bws = detail::bws;
  std::promise<WebSocketEnd> ended;
  // Atomic because pull counts on a server thread while the test reads it from its own.
  std::atomic<int> pulled{0};
  ServerOptions o;
  o.handler = [&](Request&, Response& res) {
    res.upgradeWebSocket({.onOpen = [](const std::shared_ptr<WebSocket>& ws) { ws->wake(); },
                          .onText = {},
                          .onClose = [&](const std::shared_ptr<WebSocket>&, const WebSocketEnd& e) { ended.set_value(e); },
                          .pull = [&]() -> std::optional<std::string> {
                            // 200 messages of 256 KiB are 50 MiB in all. The count is bounded so
                            // that a session which drained its source in spite of the stalled peer
                            // would stop at 200 and fail the last check.
                            if (pulled >= 200) return std::nullopt;
                            ++pulled;
                            return std::string(256 * 1024, 'x');
                          }},
                         WebSocketOptions{.idleTimeout = std::chrono::seconds(30),
                                          .pingInterval = std::chrono::seconds(10),
                                          .writeTimeout = std::chrono::milliseconds(200),
                                          .blockingHandlers = true});
  };
  TestServer ts(o);
  detail::asio::io_context ioc;
  bws::stream<detail::tcp::socket> ws(ioc);
  ws.next_layer().connect({detail::asio::ip::make_address("127.0.0.1"), ts.server->port()});
  // From here on the client never reads, which is what makes the server's writes stall.
  ws.handshake("127.0.0.1", "/deaf");
  auto f = ended.get_future();
  // Five seconds is less than the ping interval and the idle time, so only the 200 ms write
  // time-out can end the session this early. The assertion also keeps f.get() from blocking for
  // good.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  WebSocketEnd e = f.get();
  EXPECT_FALSE(e.quiet);
  EXPECT_EQ(e.error, "write timed out");
  EXPECT_LT(pulled.load(), 200) << "messages stay with their source while the peer does not read";
}

}  // namespace
}  // namespace tovrel::http
