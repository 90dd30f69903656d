/*
 * Drives the pipeline steps and guards through routers built inside the tests: makeRequest makes a
 * request without a socket, serve runs it and returns the filled response, and the expectations
 * read status, headers and body. Steps run in the order of their use() calls, an earlier one
 * wrapping the later ones, so that order is part of what is tested. Clock, log output and device
 * lookup are passed in as callables, which keeps results independent of real time and of a
 * database. LineWriter is instead tested on real descriptors, a temporary file and a pipe.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/strings.h"
#include "middleware/answer.h"
#include "middleware/auth.h"
#include "middleware/line_writer.h"
#include "middleware/pipeline.h"
#include "security/token_manager.h"

namespace tovrel::middleware {
namespace {

using namespace std::chrono;

http::Request makeRequest(std::string method, std::string target, std::string ip = "10.0.0.5") {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  r.conn = std::make_shared<http::ConnContext>();
  r.conn->remoteAddress = std::move(ip);
  return r;
}

// Takes the request by value because the router gets a modifiable one and steps attach values to
// it; a caller can keep its own copy unchanged.
http::Response serve(const http::Router& router, http::Request req) {
  http::Response res;
  router.serve(req, res);
  return res;
}

// ---- envelope ----

TEST(Envelope, Decisions) {
  const std::string json = "application/json; charset=utf-8";
  // The rows fix how the envelope decides. An error member makes the answer a failure even on a
  // 200, and a 400 without one keeps its data but still has success false. A body counts as an
  // envelope only with all four members. Numbers are written afresh, so 2.50 becomes 2.5 and 3e2
  // becomes 300.
  struct Case {
    std::string name;
    int status;
    std::string contentType, body;
    std::optional<std::string> want;  // nullopt: left unchanged
  } cases[] = {
      {"created object", 201, json, R"({"id":"x"})", R"({"data":{"id":"x"},"errors":null,"message":"","success":true})"},
      {"array", 200, json, R"([1,2.50,3e2])", R"({"data":[1,2.5,300],"errors":null,"message":"","success":true})"},
      {"error text", 409, json, R"({"error":"order number conflict"})",
       R"({"data":{},"errors":["order number conflict"],"message":"order number conflict","success":false})"},
      {"error not text", 400, json, R"({"error":{"code":7,"why":"x"}})",
       R"({"data":{},"errors":["{\"code\":7,\"why\":\"x\"}"],"message":"{\"code\":7,\"why\":\"x\"}","success":false})"},
      {"error member on a 200 still fails", 200, json, R"({"error":12})",
       R"({"data":{},"errors":["12"],"message":"12","success":false})"},
      {"400 without error member", 400, json, R"({"field":"name"})",
       R"({"data":{"field":"name"},"errors":null,"message":"","success":false})"},
      {"members sorted, whole doubles plain", 200, "Application/JSON", R"({"b":15000.0,"a":{"z":1,"y":0.1},"c":1e21})",
       R"({"data":{"a":{"y":0.1,"z":1},"b":15000,"c":1e+21},"errors":null,"message":"","success":true})"},
      {"already an envelope", 200, json, R"({"success":true,"message":"m","data":5,"errors":null})", std::nullopt},
      {"three of four members is not an envelope", 200, json, R"({"success":true,"message":"m","data":5})",
       R"({"data":{"data":5,"message":"m","success":true},"errors":null,"message":"","success":true})"},
      {"not JSON content", 200, "text/html", "<p>hi</p>", std::nullopt},
      {"invalid JSON", 200, json, "{oops", std::nullopt},
      {"empty body", 204, json, "", std::nullopt},
      {"html characters escaped", 200, json, R"({"t":"<b>&"})",
       R"({"data":{"t":"\u003cb\u003e\u0026"},"errors":null,"message":"","success":true})"},
  };
  // This overload decodes the body text itself. It returns nullopt when the body has to go out as
  // it is, so comparing the optionals checks both the decision and the bytes.
  for (const auto& c : cases) {
    auto got = envelopeBody(c.status, c.contentType, c.body);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(Envelope, StepKeepsStatusAndNeverThrowsOnBadUtf8) {
  http::Router r;
  r.use(Envelope());
  r.handle("GET", "/empty", [](http::Context& c) { c.res.noContent(204); });
  r.handle("GET", "/bad", [](http::Context& c) {
    // 0xC3 opens a two-byte character, but 0x28 is a plain "(" and cannot continue it; 0xFF is
    // never valid in UTF-8. Each of the two bad bytes becomes U+FFFD (EF BF BD) while the "("
    // survives, hence the bytes expected below.
    c.res.json(200, {{"name", std::string("caf\xC3\x28 \xFF")}});
  });
  auto res = serve(r, makeRequest("GET", "/empty"));
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
  res = serve(r, makeRequest("GET", "/bad"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"data\":{\"name\":\"caf\xEF\xBF\xBD( \xEF\xBF\xBD\"},\"errors\":null,\"message\":\"\",\"success\":true}");
}

// Handlers' bodies written by json() and error() take a quicker path through the
// envelope; it must give exactly the bytes of decoding and encoding them again.
TEST(Envelope, QuickPathGivesTheBytesOfDecoding) {
  using nlohmann::json;
  const std::string kJson = "application/json; charset=utf-8";
  // The rows with invalid UTF-8 show why the quick path must refuse them. By raw bytes the name FF
  // sorts after F0 9F 98 80, but once replaced by EF BF BD it sorts before it, so the members
  // change places. The names "a\xFF" and "a\xFE" both turn into the same text and collapse into
  // one member.
  struct Case {
    std::string name;
    int status;
    json value;
    bool quick;  // whether the quick path may take it
  } cases[] = {
      {"object", 201, {{"id", "x"}, {"b", 2}, {"a", {{"z", 1}, {"y", 0.1}}}}, true},
      {"array of numbers", 200, json::array({1, 2.5, 300.0, -0.0, 1e21, 1.5e-7, 1e20, 0.000001}), true},
      {"integers beyond doubles", 200,
       json::array({UINT64_MAX, INT64_MIN, int64_t(9007199254740993), int64_t(123456789012345678)}), true},
      {"scalar", 200, 15000.0, true},
      {"text", 200, "plain", true},
      {"null", 200, nullptr, true},
      {"bool on 400", 400, false, true},
      {"escapes", 200, {{"t", "<b>&\"\\\x01\t\n \xE2\x80\xA8 \xE2\x80\xA9 \xF0\x9F\x98\x80 \xE0\xB7\x83"}}, true},
      {"400 without error member", 400, {{"field", "name"}}, true},
      {"error text", 409, {{"error", "order number conflict"}, {"x", 1}}, true},
      {"error not text", 400, {{"error", {{"why", "x"}, {"code", 7}}}}, true},
      {"error number", 200, {{"error", 12.0}}, true},
      {"error null", 500, {{"error", nullptr}}, true},
      {"envelope", 200, {{"success", true}, {"message", "m"}, {"data", 5}, {"errors", nullptr}}, true},
      {"envelope with error member", 200,
       {{"success", false}, {"message", "m"}, {"data", 5}, {"errors", nullptr}, {"error", "e"}}, true},
      {"invalid UTF-8 value", 200, {{"name", "caf\xC3\x28 \xFF"}}, false},
      {"invalid UTF-8 member names change order", 200, {{"\xFF", 1}, {"\xF0\x9F\x98\x80", 2}}, false},
      {"invalid UTF-8 member names merge", 200, {{"a\xFF", 1}, {"a\xFE", 2}}, false},
      {"invalid UTF-8 error text", 403, {{"error", "bad \xC0 byte"}}, false},
      {"invalid UTF-8 inside a non-text error", 400, {{"error", {{"k\xFF", "v"}}}}, false},
  };
  // jsonShape() is non-null when json() left what the quick path needs. The second check runs for
  // the refused rows too, so both ways through envelopeBody(res) are held to the bytes of the
  // decoding overload.
  for (const auto& c : cases) {
    http::Response res;
    res.json(c.status, c.value);
    EXPECT_EQ(res.jsonShape() != nullptr, c.quick) << c.name;
    EXPECT_EQ(envelopeBody(res), envelopeBody(c.status, kJson, res.body)) << c.name;
  }
  // error() builds its body from a text alone, so it is checked apart from json(): only the text
  // with the stray 0xFF may lose the shape, and the answers must agree all the same.
  for (std::string text : {"forbidden", "", "<script>&", "bad \xFF byte", "line\nbreak \xE2\x80\xA8"}) {
    http::Response res;
    res.error(403, text);
    EXPECT_EQ(res.jsonShape() != nullptr, validUtf8(text)) << text;
    EXPECT_EQ(envelopeBody(res), envelopeBody(403, kJson, res.body)) << text;
  }
}

// A shape recorded by json() describes the body as it was then. Each route changes something
// afterwards, and the envelope must notice it rather than wrap the stale value.
TEST(Envelope, QuickPathStepsAsideWhenTheBodyOrTypeChanged) {
  http::Router r;
  r.use(Envelope());
  r.handle("GET", "/rewritten", [](http::Context& c) {
    // Both bodies are seven bytes long, so comparing lengths alone would not reveal the change.
    // The new text does not parse and therefore goes out unwrapped.
    c.res.json(200, {{"a", 1}});  // {"a":1}
    c.res.body = "{oops!}";       // as long, no longer JSON
  });
  r.handle("GET", "/retyped", [](http::Context& c) {
    c.res.json(200, {{"a", 1}});
    c.res.headers.set("Content-Type", "text/plain");
  });
  r.handle("GET", "/replaced", [](http::Context& c) {
    c.res.json(200, {{"a", 1}});
    // The type is still JSON but the text is new, so it has to be decoded: its error member turns
    // the 200 into a failure, which the recorded {"a":1} would have hidden.
    c.res.text(200, R"({"error":"late"})", "application/json");
  });
  r.handle("GET", "/error-then-data", [](http::Context& c) {
    // The later json() has to replace everything error() left behind, status and shape included;
    // otherwise "first" would show up in a successful answer.
    c.res.error(400, "first");
    c.res.json(200, {1, 2});
  });
  EXPECT_EQ(serve(r, makeRequest("GET", "/rewritten")).body, "{oops!}");
  EXPECT_EQ(serve(r, makeRequest("GET", "/retyped")).body, R"({"a":1})");
  EXPECT_EQ(serve(r, makeRequest("GET", "/replaced")).body,
            R"({"data":{},"errors":["late"],"message":"late","success":false})");
  EXPECT_EQ(serve(r, makeRequest("GET", "/error-then-data")).body,
            R"({"data":[1,2],"errors":null,"message":"","success":true})");
}

// ---- guards ----

TEST(Guards, AnswersAndTexts) {
  auto tokens = std::make_shared<security::TokenManager>("k", minutes(15));
  std::string manager = tokens->Generate(3, "m@h", false, {"billing:view", "inventory:location:bar"});
  std::string nobody = tokens->Generate(4, "n@h", false, {});
  http::Router r;
  // Registered before the guards, so their refusals are wrapped as well and the loop below can
  // read message and success from every answer.
  r.use(Envelope());
  // The subgroups of authed run this token guard first and then their own permission guard, which
  // relies on the caller it attached.
  auto authed = r.group("/api", {AuthRequired(tokens)});
  authed.group("", {PermissionRequired("billing:view")}).handle("GET", "/bills", [](http::Context& c) {
    const AuthUser* u = GetAuthUser(c.req);
    c.res.json(200, {{"uid", u->UserID}, {"email", u->Email}});
  });
  authed.group("", {PermissionRequiredAny({"rooms:view", "billing:view"})}).handle("GET", "/either", [](http::Context& c) {
    c.res.json(200, {{"ok", true}});
  });
  // No token guard stands before this one, so it finds no caller and must answer 401, not 403.
  r.group("/open", {PermissionRequired("x")}).handle("GET", "/p", [](http::Context& c) { c.res.json(200, 1); });
  r.group("/internal", {InternalSecretRequired("sh")}).handle("GET", "/i", [](http::Context& c) { c.res.json(200, 1); });
  // With no secret configured even a matching empty header is refused; equality alone would let it
  // through.
  r.group("/nosecret", {InternalSecretRequired("")}).handle("GET", "/i", [](http::Context& c) { c.res.json(200, 1); });

  // An empty message stands for success, and the loop derives the expected success flag from it. A
  // row that expects a refusal therefore has to name its text.
  struct Case {
    std::string name, path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string message;  // "" for success
  } cases[] = {
      {"no header", "/api/bills", {}, 401, "missing or invalid authorization header"},
      {"scheme only", "/api/bills", {{"Authorization", "Bearer"}}, 401, "missing or invalid authorization header"},
      {"other scheme", "/api/bills", {{"Authorization", "Basic " + manager}}, 401,
       "missing or invalid authorization header"},
      {"bad token", "/api/bills", {{"Authorization", "Bearer abc.def.ghi"}}, 401, "invalid or expired token"},
      {"lower-case scheme", "/api/bills", {{"Authorization", "bearer " + manager}}, 200, ""},
      {"permission missing", "/api/bills", {{"Authorization", "Bearer " + nobody}}, 403, "forbidden"},
      {"any of: second code", "/api/either", {{"Authorization", "Bearer " + manager}}, 200, ""},
      {"any of: none held", "/api/either", {{"Authorization", "Bearer " + nobody}}, 403, "forbidden"},
      {"permission guard without caller", "/open/p", {}, 401, "unauthorized"},
      {"internal secret right", "/internal/i", {{"X-Internal-Secret", "sh"}}, 200, ""},
      {"internal secret wrong", "/internal/i", {{"X-Internal-Secret", "sh2"}}, 401, "unauthorized"},
      {"internal secret missing", "/internal/i", {}, 401, "unauthorized"},
      {"no secret configured", "/nosecret/i", {{"X-Internal-Secret", ""}}, 401, "unauthorized"},
  };
  for (const auto& c : cases) {
    auto req = makeRequest("GET", c.path);
    for (const auto& [k, v] : c.headers) req.headers.add(k, v);
    auto res = serve(r, std::move(req));
    EXPECT_EQ(res.status, c.status) << c.name;
    auto body = nlohmann::json::parse(res.body);
    EXPECT_EQ(body["message"], c.message) << c.name;
    EXPECT_EQ(body["success"], c.message.empty()) << c.name;
  }
  // Compares the whole data object, which proves that user id and email travel from the token
  // through AuthUser into the handler.
  auto req = makeRequest("GET", "/api/bills");
  req.headers.add("Authorization", "Bearer " + manager);
  EXPECT_EQ(nlohmann::json::parse(serve(r, std::move(req)).body)["data"],
            nlohmann::json::parse(R"({"email":"m@h","uid":3})"));
}

TEST(Guards, LocationScope) {
  // Makes a fresh request for each call. With attach false no caller is set at all, which must
  // give the same empty scope as a caller without location permissions, not an error.
  auto scope = [](std::set<std::string> perms, bool attach = true) {
    http::Request r;
    if (attach) SetAuthUser(r, AuthUser{1, "a", std::move(perms), false});
    return GetInventoryLocationCodes(r);
  };
  EXPECT_FALSE(scope({}, false).all);
  EXPECT_TRUE(scope({}, false).codes.empty());
  // The manage permission wins over a listed location: all is set, whatever else the caller holds.
  EXPECT_TRUE(scope({"inventory:items:manage", "inventory:location:bar"}).all);
  // Four permissions give two codes: "rooms:view" has another prefix, and the last entry is the
  // bare prefix with no location after it.
  auto s = scope({"inventory:location:bar", "inventory:location:Kitchen", "rooms:view", "inventory:location:"});
  EXPECT_FALSE(s.all);
  // The permission set is ordered by bytes, where "K" comes before "b", so the codes arrive as
  // KITCHEN, BAR. Sorting keeps the test from depending on that order.
  std::sort(s.codes.begin(), s.codes.end());
  EXPECT_EQ(s.codes, (std::vector<std::string>{"BAR", "KITCHEN"}));
}

// ---- CORS ----

TEST(Cors, StarAndList) {
  struct Case {
    std::string name, allowed, origin, method;
    std::string wantOrigin;  // "" = header absent
    bool credentials;
    int status;
  } cases[] = {
      // With "*" every origin gets "*" and never credentials: bearer tokens, not cookies.
      {"star with origin", "*", "http://desk.local", "GET", "*", false, 200},
      {"star without origin", "*", "", "GET", "*", false, 200},
      {"star preflight from a foreign site", "*", "https://evil.example", "OPTIONS", "*", false, 204},
      {"list, second origin", "http://a.lan, http://b.lan", "http://b.lan", "GET", "http://b.lan", true, 200},
      {"list, third origin still runs", "http://a.lan, http://b.lan", "http://c.lan", "GET", "", false, 200},
      {"list is case-sensitive", "http://a.lan", "http://A.lan", "GET", "", false, 200},
      {"list preflight from a listed origin", "http://a.lan", "http://a.lan", "OPTIONS", "http://a.lan", true, 204},
      {"list preflight from another", "http://a.lan", "https://evil.example", "OPTIONS", "", false, 204},
  };
  for (const auto& c : cases) {
    http::Router r;
    r.use(CORS(c.allowed));
    r.handle("GET", "/x", [](http::Context& ctx) { ctx.res.json(200, 1); });
    // A preflight must be answered by the CORS step itself. If it reached this handler, the status
    // would be 500 instead of the expected 204.
    r.handle("OPTIONS", "/x", [](http::Context& ctx) { ctx.res.json(500, "must not run"); });
    auto req = makeRequest(c.method, "/x");
    if (!c.origin.empty()) req.headers.add("Origin", c.origin);
    auto res = serve(r, std::move(req));
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.headers.get("Access-Control-Allow-Origin"), c.wantOrigin) << c.name;
    EXPECT_EQ(res.headers.has("Access-Control-Allow-Credentials"), c.credentials) << c.name;
    // With a list the answer depends on the origin, so Vary is due even when the origin was not
    // accepted; a shared cache could otherwise hand one origin's answer to another. With "*" the
    // answer is the same for all.
    EXPECT_EQ(res.headers.get("Vary"), c.allowed == "*" ? "" : "Origin") << c.name;
    EXPECT_EQ(res.headers.get("Access-Control-Allow-Methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    EXPECT_EQ(res.headers.get("Access-Control-Allow-Headers"),
              "Origin, Content-Type, Accept, Authorization, X-Request-ID");
    EXPECT_EQ(res.headers.get("Access-Control-Expose-Headers"), "X-Request-ID");
    EXPECT_EQ(res.headers.get("Access-Control-Max-Age"), "86400");
  }
}

// ---- rate limit ----

TEST(RateLimit, FiftyFirstRequestThenNextWindow) {
  // The limiter's clock reads through this shared pointer, so adding to *now moves its time at
  // once and the test never sleeps.
  auto now = std::make_shared<steady_clock::time_point>(steady_clock::time_point(seconds(1000)));
  auto limiter = std::make_shared<RateLimiter>(50, seconds(10), [now] { return *now; });
  http::Router r;
  r.use(Envelope());
  r.use(RateLimit(limiter));
  r.handle("GET", "/x", [](http::Context& c) { c.res.json(200, 1); });
  // Sends one request from ip; forwarded, when not empty, becomes its X-Forwarded-For header.
  auto hit = [&](const std::string& ip, std::string forwarded = "") {
    auto req = makeRequest("GET", "/x", ip);
    if (!forwarded.empty()) req.headers.add("X-Forwarded-For", forwarded);
    return serve(r, std::move(req));
  };
  // Uses up the window that began at 1000 s: fifty requests pass, and the next one, at 1009 s, is
  // refused.
  for (int i = 1; i <= 50; ++i) ASSERT_EQ(hit("10.0.0.1").status, 200) << i;
  *now += seconds(9);
  auto refused = hit("10.0.0.1");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["message"], "rate limit exceeded, try again later");
  // A forged forwarding header does not open a new allowance.
  EXPECT_EQ(hit("10.0.0.1", "1.2.3.4").status, 429);
  EXPECT_EQ(hit("10.0.0.2").status, 200);  // another address has its own window
  *now += seconds(1);                        // ten seconds after the window began
  // At 1010 s the window is exactly ten seconds old and a new one begins; the refusals at 1009 s
  // did not prolong the old one. This request is the first of the new fifty, so the loop starts at
  // 2 and the one after it is refused again.
  EXPECT_EQ(hit("10.0.0.1").status, 200);
  for (int i = 2; i <= 50; ++i) ASSERT_EQ(hit("10.0.0.1").status, 200) << i;
  EXPECT_EQ(hit("10.0.0.1").status, 429);
}

TEST(RateLimit, TrustedProxiesNameTheirClientsAndNobodyElseDoes) {
  auto now = std::make_shared<steady_clock::time_point>(steady_clock::time_point(seconds(1000)));
  // A limit of two keeps the counting short: for each client the third request within the window
  // must fail. The clock does not move in this test, so no window ever ends.
  auto limiter = std::make_shared<RateLimiter>(2, seconds(10), [now] { return *now; });
  auto proxies = std::make_shared<const TrustedProxies>(TrustedProxies::parse("10.0.0.0/8, 2001:db8::1"));
  http::Router r;
  r.use(RateLimit(limiter, proxies));
  r.handle("GET", "/x", [](http::Context& c) { c.res.json(200, 1); });
  auto hit = [&](const std::string& peer, std::vector<std::string> forwarded = {}) {
    auto req = makeRequest("GET", "/x", peer);
    // Each element becomes a header line of its own, as when several proxies add one each; the
    // limiter has to read them as a single chain, in order.
    for (auto& f : forwarded) req.headers.add("X-Forwarded-For", f);
    return serve(r, std::move(req)).status;
  };
  // Behind the proxy each client has its own allowance.
  for (const char* client : {"198.51.100.1", "198.51.100.2", "2001:db8::7"}) {
    // The first two requests come through different proxies yet count against the same client, so
    // the third is refused. Were the proxy's address counted instead, the second client would
    // already be refused at 10.0.0.9.
    EXPECT_EQ(hit("10.0.0.9", {client}), 200) << client;
    EXPECT_EQ(hit("2001:db8::1", {client}), 200) << client;
    EXPECT_EQ(hit("10.0.0.9", {client}), 429) << client;
  }
  // A client's own entries left of the proxy's buy nothing: the rightmost untrusted hop counts.
  EXPECT_EQ(hit("10.0.0.9", {"203.0.113.50, 198.51.100.1"}), 429);
  EXPECT_EQ(hit("10.0.0.9", {"203.0.113.51", "198.51.100.1, 10.0.0.8"}), 429);
  // An untrusted peer's forged header is ignored, whatever it says.
  EXPECT_EQ(hit("192.0.2.9", {"198.51.100.20"}), 200);
  EXPECT_EQ(hit("192.0.2.9", {"198.51.100.21"}), 200);
  EXPECT_EQ(hit("192.0.2.9", {"198.51.100.22"}), 429);
  EXPECT_EQ(hit("192.0.2.9", {"10.0.0.1"}), 429);
}

TEST(RateLimit, TrustedProxyListsAndForwardingChains) {
  // A malformed entry must throw rather than be skipped: host names are not accepted, prefix
  // lengths must fit the family (at most 32 or 128), and nothing may follow the number.
  for (const char* bad : {"proxy.local", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1", "fd00::/129", "1.2.3", "10.0.0.1/8x"})
    EXPECT_THROW(TrustedProxies::parse(bad), Error) << bad;
  // Blank entries between commas are passed over, so such a list trusts nobody.
  EXPECT_TRUE(TrustedProxies::parse(" , ").empty());
  auto p = TrustedProxies::parse("10.1.0.0/16, 192.168.1.10, fd00::/8, ::ffff:172.16.0.0/108");
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* client;
  } cases[] = {
      {"10.1.2.3", "198.51.100.1", "198.51.100.1"},
      {"10.2.0.1", "198.51.100.1", "10.2.0.1"},  // outside the /16
      {"::ffff:10.1.2.3", "198.51.100.1", "198.51.100.1"},
      {"172.16.5.5", "198.51.100.1", "198.51.100.1"},
      {"fd12::5", "2001:db8::9", "2001:db8::9"},
      {"192.168.1.10", "203.0.113.9, 198.51.100.1, 10.1.0.4", "198.51.100.1"},
      {"192.168.1.10", "10.1.0.5, 10.1.0.4", "10.1.0.5"},  // every hop trusted: the farthest
      {"192.168.1.10", "", "192.168.1.10"},
      {"192.168.1.10", "198.51.100.1:5123", "198.51.100.1"},
      {"192.168.1.10", "[2001:db8::9]:443", "2001:db8::9"},
      {"192.168.1.10", "198.51.100.1, unknown", "192.168.1.10"},  // not an address: the proxy is the client
      {"192.168.1.11", "198.51.100.1", "192.168.1.11"},
  };
  for (auto& c : cases) EXPECT_EQ(p.clientOf(c.peer, c.forwarded), c.client) << c.peer << " " << c.forwarded;
}

TEST(RateLimit, CleanupDropsOnlyOldWindows) {
  auto now = std::make_shared<steady_clock::time_point>(steady_clock::time_point(seconds(1000)));
  RateLimiter l(5, seconds(10), [now] { return *now; });
  l.allow("a");
  *now += seconds(6);
  l.allow("b");
  *now += seconds(5);  // a began 11 s ago, b 5 s ago
  l.cleanup();
  // Only b is left. Its window began at 1006 s and is 11 s old at the next cleanup, at 1017 s,
  // which removes it too.
  EXPECT_EQ(l.visitors(), 1u);
  *now += seconds(6);
  l.cleanup();
  EXPECT_EQ(l.visitors(), 0u);
}

// ---- request log ----

TEST(RequestLog, Redaction) {
  // Parameter names are compared whole and after percent-decoding: "to%6Ben" reads as "token" and
  // is redacted, though the name stays as it was written, while "tokens" and "mytoken" are left
  // alone. In paths only the segment after the upload or pairing prefix is secret; what follows it
  // stays readable.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/api/v1/notifications/ws?token=abc&x=1", "/api/v1/notifications/ws?token=REDACTED&x=1"},
      {"/a?x=1&access_token=t1&refresh_token=t2&device_token=t3", "/a?x=1&access_token=REDACTED&refresh_token=REDACTED&device_token=REDACTED"},
      {"/a?to%6Ben=abc", "/a?to%6Ben=REDACTED"},
      {"/a?tokens=abc&mytoken=1", "/a?tokens=abc&mytoken=1"},
      {"/a?token", "/a?token"},
      {"/public/upload/9f8e7d", "/public/upload/REDACTED"},
      {"/public/upload/9f8e7d/x?side=front", "/public/upload/REDACTED/x?side=front"},
      {"/api/v1/devices/pair/5b0c", "/api/v1/devices/pair/REDACTED"},
      {"/api/v1/devices/pair", "/api/v1/devices/pair"},
      {"/health", "/health"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactPath(c.in), c.want) << c.in;
}

TEST(RequestLog, LineFormat) {
  std::tm tm{};
  // Years count from 1900 and months from 0, so this is 31 January 2024. A tm_isdst of -1 leaves
  // daylight saving to mktime, which reads the fields as local time; the expected line therefore
  // holds in any time zone.
  tm.tm_year = 124, tm.tm_mon = 0, tm.tm_mday = 31, tm.tm_hour = 14, tm.tm_min = 5, tm.tm_sec = 9, tm.tm_isdst = -1;
  auto when = system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(formatLogLine(when, 200, microseconds(1500), "127.0.0.1", "GET", "/health?token=x", {}),
            "[API] 2024/01/31 - 14:05:09 | 200 |         1.5ms |       127.0.0.1 | GET     \"/health?token=REDACTED\"\n");
  // The duration column is 13 wide by characters, not bytes: "52µs" gets nine blanks and "1.5ms"
  // eight, although µ takes two bytes in UTF-8. Recorded errors follow the line, numbered from 1.
  EXPECT_EQ(formatLogLine(when, 404, microseconds(52), "::1", "OPTIONS", "/a\"b", {"boom", "bang"}),
            "[API] 2024/01/31 - 14:05:09 | 404 |          52µs |             ::1 | OPTIONS \"/a\\\"b\"\n"
            "Error #01: boom\nError #02: bang\n");
  // From a minute upwards the fraction of a second is dropped: 61.5 s prints as 1m1s.
  EXPECT_EQ(formatLogLine(when, 500, milliseconds(61500), "1.2.3.4", "POST", "/x", {}),
            "[API] 2024/01/31 - 14:05:09 | 500 |          1m1s |         1.2.3.4 | POST    \"/x\"\n");
}

TEST(RequestLog, StepLogsStatusAndRecoveryAnswers500) {
  std::vector<std::string> lines, failures;
  http::Router r;
  // The logger is outermost so that it sees the 500 set by Recovery. Recovery stands outside
  // Envelope and RequestID, so an exception passes through both of them before it is caught.
  r.use(RequestLogger([&](std::string_view l) { lines.emplace_back(l); }));
  r.use(Recovery([&](std::string_view l) { failures.emplace_back(l); }));
  r.use(Envelope());
  r.use(RequestID());
  r.handle("GET", "/boom", [](http::Context& c) {
    // Leaves a half-finished success behind before the throw; Recovery has to discard it, which is
    // why the body is expected to be empty.
    c.res.json(200, {{"half", "done"}});
    throw std::runtime_error("kaput");
  });
  auto req = makeRequest("GET", "/boom?device_token=sekret");
  req.headers.add("Authorization", "Bearer sekret");
  req.headers.add("X-Request-ID", "rid-1");
  auto res = serve(r, std::move(req));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
  // The id was set on the response before the handler ran and must survive the recovery, or a
  // client could not name the failed request.
  EXPECT_EQ(res.headers.get("X-Request-ID"), "rid-1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("| 500 |"), std::string::npos);
  EXPECT_NE(lines[0].find("\"/boom?device_token=REDACTED\""), std::string::npos);
  // The cause reaches the request line through the request's errors; Recovery's own sink gets it
  // once more, apart from that line.
  EXPECT_NE(lines[0].find("Error #01: kaput"), std::string::npos);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("kaput"), std::string::npos);
  // The secret was sent both in the query and as a bearer token, and neither output may contain
  // it.
  for (const auto& l : lines) EXPECT_EQ(l.find("sekret"), std::string::npos);
  for (const auto& l : failures) EXPECT_EQ(l.find("sekret"), std::string::npos);
}

TEST(RequestLog, A500KeepsItsCauseInTheLogsAndOutOfTheAnswer) {
  std::vector<std::string> requestLines, logLines;
  // The sink is shared by the whole process and here refers to a local vector, so it has to be
  // cleared before the test returns; a later log call would otherwise write into a dead object.
  log::setSink([&](std::string_view l) { logLines.emplace_back(l); });
  http::Router r;
  r.use(RequestLogger([&](std::string_view l) { requestLines.emplace_back(l); }));
  r.use(Envelope());
  r.handle("POST", "/api/v1/billing/bills/:id/payments", [](http::Context& c) {
    // This failure matches none of the texts the route gives for known cases, so the answer is the
    // internal one with status 500. wrap() puts "add payment: " before the cause, which is how
    // both logs show it.
    answerErrors(c, {.notFound = "bill not found", .internal = "failed to add payment"}, [] {
      throw wrap("add payment", Error("ERROR: new row for relation \"bill_payments\" violates check constraint",
                                      ErrorParts{.sqlstate = "23514"}));
    });
  });
  auto res = serve(r, makeRequest("POST", "/api/v1/billing/bills/b1/payments?token=sekret"));
  log::setSink({});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(nlohmann::json::parse(res.body)["message"], "failed to add payment");
  // The table name stands for the database's own message: it may appear in the logs but not in the
  // answer.
  EXPECT_EQ(res.body.find("bill_payments"), std::string::npos);
  ASSERT_EQ(requestLines.size(), 1u);
  EXPECT_NE(requestLines[0].find("\nError #01: add payment: ERROR: new row for relation"), std::string::npos)
      << requestLines[0];
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_NE(logLines[0].find("POST \"/api/v1/billing/bills/b1/payments\" answered 500 \"failed to add payment\": "
                             "add payment: ERROR: new row for relation \"bill_payments\""),
            std::string::npos)
      << logLines[0];
  for (const auto& l : logLines) EXPECT_EQ(l.find("sekret"), std::string::npos);
}

// Reads from the start to the end of the file. The descriptor shares its offset with the writer,
// so call this only when no write is under way; reading to the end also leaves the offset there,
// and later lines are appended instead of overwriting earlier ones.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(RequestLog, WriterKeepsWholeLinesInOrder) {
  char path[] = "/tmp/tovrel-lines-XXXXXX";
  // mkstemp fills in the Xs, so path has to be a modifiable array. The name is removed right away,
  // and the file lives only as long as the descriptor.
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  constexpr int kThreads = 4, kLines = 3000;
  {
    // The inner block ends the writer while fd is still open, so that its destructor can write
    // what is queued.
    LineWriter w(fd);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&w, t] {
        // t is captured by value, since the loop goes on changing it while the threads run.
        for (int i = 0; i < kLines; ++i) w.write("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
      });
    for (auto& t : ts) t.join();
    // write() only queues. Without the flush the file could still lack lines when it is read.
    w.flush();
    std::istringstream in(readAll(fd));
    // Holds the next line number expected of each thread. Lines of different threads may mix
    // freely, but within one thread they must count 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    std::string line;
    int total = 0;
    while (std::getline(in, line)) {
      int t = -1, i = -1;
      // A line that was split or had another written into it would not yield both numbers, or
      // would yield wrong ones.
      ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      EXPECT_EQ(i, next[t]++) << "lines of one thread out of order";
      ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
    w.write("last words\n");  // still queued when the writer ends
  }
  // Read only after the destructor has joined the writer thread. The line feed before "last words"
  // shows that the line was appended whole, after the 12000 others.
  std::string all = readAll(fd);
  EXPECT_TRUE(all.ends_with("\nlast words\n"));
  ::close(fd);
}

TEST(RequestLog, WriterWaitsForASlowReaderAndLosesNothing) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string want;
  // 5000 lines of 43 to 46 bytes come to about 229 kB, so the producer has to block in write()
  // many times before the reader is done.
  for (int i = 0; i < 5000; ++i) want += "request " + std::to_string(i) + " answered with a long enough line\n";
  std::string got;
  {
    LineWriter w(p[1], 4096);  // far less than the pipe and the lines together hold
    // The producer needs a thread of its own: once backlog and pipe are full, write() waits until
    // this test reads, which it could not do while blocked itself.
    std::thread producer([&] {
      size_t at = 0;
      while (at < want.size()) {
        // The + 1 takes in the line feed, so whole lines are handed over and at moves to the start
        // of the next.
        size_t end = want.find('\n', at) + 1;
        w.write(std::string_view(want).substr(at, end - at));
        at = end;
      }
    });
    char buf[512];
    // The end is found by length, as the write end stays open and read() would block instead of
    // reporting the end. Reads of 512 bytes cut across lines, so only the joined text is compared.
    while (got.size() < want.size()) {
      ssize_t n = ::read(p[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    producer.join();
  }
  EXPECT_EQ(got, want);
  ::close(p[0]);
  ::close(p[1]);
}

TEST(RequestIdStep, KeepsTheCallersOrMakesARandomUuid) {
  http::Router r;
  r.use(RequestID());
  r.handle("GET", "/x", [](http::Context& c) {
    // The step must store the id as a std::string; any_cast throws on any other type.
    c.res.text(200, std::any_cast<std::string>(*c.req.get("requestID")));
  });
  auto given = makeRequest("GET", "/x");
  given.headers.add("X-Request-ID", "abc-1");
  auto res = serve(r, given);
  EXPECT_EQ(res.body, "abc-1");
  EXPECT_EQ(res.headers.get("X-Request-ID"), "abc-1");
  // The third group begins with the version, 4, and the fourth with the variant, one of 8, 9, a or
  // b; the other digits are free and lower-case.
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {  // spans several refills of the random bytes
    res = serve(r, makeRequest("GET", "/x"));
    EXPECT_TRUE(std::regex_match(res.body, v4)) << res.body;
    EXPECT_EQ(res.headers.get("X-Request-ID"), res.body);
    seen.insert(res.body);
  }
  // No id came up twice, so a refill does not hand out bytes that were already used.
  EXPECT_EQ(seen.size(), 2000u);
}

// ---- device gate ----

TEST(DeviceGate, LanRequests) {
  auto gate = std::make_shared<DeviceGate>();
  // Stands in for the rule of who needs a device: here everyone except loopback.
  gate->required = [](const http::Request& r) { return r.clientIP() != "127.0.0.1"; };
  // Asked after the token has been accepted, so it can still turn away a device that auth knows.
  gate->admit = [](http::Request&, const std::string& id) { return id != "revoked-since-start"; };
  // Gives one token for each outcome: an accepted id, an id that admit refuses, a failure of the
  // lookup and, for other tokens, "not paired". Only the last error may become a 403; any other
  // has to give a 500, so that a broken database is not mistaken for a missing pairing.
  DeviceAuthenticateFn auth = [](const std::string& token, const std::string&) -> std::string {
    if (token == "good") return "dev-1";
    if (token == "late") return "revoked-since-start";
    if (token == "db-down") throw Error("database unavailable");
    throw Error(ErrDeviceNotPaired);
  };
  http::Router r;
  r.use(Envelope());
  r.use(Guard(gate, auth));
  for (auto p : {"/health", "/api/v1/devices/pair", "/api/v1/devices/pair/abc", "/api/v1/settings",
                 "/public/upload/tok123", "/uploads/nic/front.jpg", "/api/v1/public/upload/tok123"})
    r.handle("GET", p, [](http::Context& c) { c.res.json(200, 1); });
  // An empty header means that no device token is sent. The upload path is open only at the root:
  // the same path below /api/v1 needs a device, and so do the stored photos.
  struct Case {
    std::string name, ip, path, header;
    int status;
    std::string message;
  } cases[] = {
      {"local needs no device", "127.0.0.1", "/api/v1/settings", "", 200, ""},
      {"pairing is open", "192.168.1.9", "/api/v1/devices/pair", "", 200, ""},
      {"pairing poll is open", "192.168.1.9", "/api/v1/devices/pair/abc", "", 200, ""},
      {"health is open", "192.168.1.9", "/health", "", 200, ""},
      {"a guest's photo upload link is open", "192.168.1.9", "/public/upload/tok123", "", 200, ""},
      {"the photos themselves are not", "192.168.1.9", "/uploads/nic/front.jpg", "", 403, "device_not_paired"},
      {"only the root upload path is open", "192.168.1.9", "/api/v1/public/upload/tok123", "", 403,
       "device_not_paired"},
      {"a paired device reaches the photos", "192.168.1.9", "/uploads/nic/front.jpg", "good", 200, ""},
      {"no token", "192.168.1.9", "/api/v1/settings", "", 403, "device_not_paired"},
      {"paired device", "192.168.1.9", "/api/v1/settings", "good", 200, ""},
      {"query token", "192.168.1.9", "/api/v1/settings?device_token=good", "", 200, ""},
      {"unknown token", "192.168.1.9", "/api/v1/settings", "nope", 403, "device_not_paired"},
      {"refused by the gate", "192.168.1.9", "/api/v1/settings", "late", 403, "device_not_paired"},
      {"other failure, cause kept for the log", "192.168.1.9", "/api/v1/settings", "db-down", 500,
       "device check failed"},
  };
  for (const auto& c : cases) {
    auto req = makeRequest("GET", c.path, c.ip);
    if (!c.header.empty()) req.headers.add("X-Device-Token", c.header);
    auto res = serve(r, std::move(req));
    EXPECT_EQ(res.status, c.status) << c.name;
    // The 500 is expected to carry a general text; "database unavailable" must not reach the
    // client.
    EXPECT_EQ(nlohmann::json::parse(res.body)["message"], c.message) << c.name;
  }
}

// A device seen moments ago is gated on the socket thread; one that needs the
// database waits for the handler pool.
TEST(DeviceGate, RunsInlineOnlyWithoutTheDatabase) {
  auto gate = std::make_shared<DeviceGate>();
  gate->required = [](const http::Request& r) { return r.clientIP() != "127.0.0.1"; };
  gate->admit = [](http::Request&, const std::string&) { return true; };
  DeviceAuthenticateFn auth = [](const std::string&, const std::string&) { return std::string("dev-1"); };
  // Answers from memory whether a token was seen lately. When it says yes, the guard can do
  // without auth, the call that may need the database.
  DeviceKnownFn known = [](const std::string& token) { return token == "recent"; };
  http::Router r;
  r.use(Guard(gate, auth, known));
  // The handlers are marked NonBlocking, so whether a request may run inline depends on the guard
  // alone.
  r.handle("GET", "/api/v1/settings", http::NonBlocking([](http::Context& c) { c.res.json(200, 1); }));
  r.handle("GET", "/api/v1/devices/pair/:id", http::NonBlocking([](http::Context& c) { c.res.json(200, 1); }));
  struct Case {
    std::string name, ip, path, token;
    bool inlined;
  } cases[] = {
      {"loopback", "127.0.0.1", "/api/v1/settings", "", true},
      {"open path", "192.168.1.9", "/api/v1/devices/pair/abc", "", true},
      {"no token: refused without the database", "192.168.1.9", "/api/v1/settings", "", true},
      {"device seen moments ago", "192.168.1.9", "/api/v1/settings", "recent", true},
      {"token from the query", "192.168.1.9", "/api/v1/settings?device_token=recent", "", true},
      {"device not in memory", "192.168.1.9", "/api/v1/settings", "other", false},
  };
  for (const auto& c : cases) {
    auto req = makeRequest("GET", c.path, c.ip);
    if (!c.token.empty()) req.headers.add("X-Device-Token", c.token);
    // Only asks the router where the request would run; nothing is served. In the last row the
    // token is not in memory, so auth would be needed and the answer must be no, whereas a request
    // without a token is refused without any lookup.
    EXPECT_EQ(r.runsInline(req), c.inlined) << c.name;
  }
}

}  // namespace
}  // namespace tovrel::middleware
