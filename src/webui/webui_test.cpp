// The front handler over a real socket: which requests the file tree answers,
// which reach the router and its pipeline, and the caching and range headers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/http_client.h"
#include "http/router.h"
#include "http/server.h"
#include "middleware/pipeline.h"
#include "webui/handler.h"
#include "webui/serve_content.h"

namespace tovrel::webui {
namespace {

const std::string kIndexHtml = "<!doctype html><title>Tovrel</title><div id=root></div>";
// The length matters: the Content-Length and Content-Range values expected below are worked out
// from these 22 bytes.
const std::string kBundle = "console.log('tovrel');";  // 22 bytes

// A running server on the loopback address with the front handler over a small file tree and a
// router with a few routes. Each test builds its own, so a test may change the tree without
// touching the others.
struct Front {
  Front() {
    // The second value is the entity tag with its quotes, just as it appears in the ETag header.
    tree.emplace("index.html", File{kIndexHtml, "\"idx1\""});
    tree.emplace("assets/index-Ab12.js", File{kBundle, "\"js1\""});
    tree.emplace("assets/fonts/noto-sans.woff2", File{"wOF2", "\"font1\""});
    tree.emplace("manifest.webmanifest", File{"{\"name\":\"Tovrel\"}", "\"mf1\""});
    tree.emplace("favicon.svg", File{"<svg/>", "\"fav1\""});

    // The envelope marks what went through the pipeline: its JSON shape on an answer shows that
    // the router was reached.
    router.use(middleware::Envelope());
    router.noRoute([](http::Context& c) { c.res.error(404, "route not found"); });
    router.handle("GET", "/health", [](http::Context& c) { c.res.json(200, {{"status", "ok"}}); });
    router.handle("GET", "/api/v1/ping", [](http::Context& c) { c.res.json(200, {{"pong", true}}); });
    router.handle("GET", "/uploads/*file", [](http::Context& c) { c.res.text(200, "upload " + c.req.param("file")); });
    // This path lies outside the API prefixes, so it reaches the router only because of its
    // method.
    router.handle("POST", "/rooms", [](http::Context& c) { c.res.json(200, {{"reached", "router"}}); });

    http::ServerOptions o;
    // Port 0 lets the system pick a free port; get() asks the server which one it was.
    o.addr = "127.0.0.1:0";
    // The handler keeps this and the address of tree, so a Front must stay where it was built
    // while the server runs.
    o.handler = Handler([this](http::Request& q, http::Response& s) { router.serve(q, s); }, tree);
    server = std::make_unique<http::Server>(o);
    server->Start();
  }
  // Stops the server while router and tree, which its handler uses, still exist.
  ~Front() { server->Shutdown(std::chrono::seconds(2)); }

  // Sends one request over the socket and returns the answer. No headers are added here, so a test
  // sees the effect of just those it passes.
  http::ClientResponse get(std::string_view target, http::Headers h = {}, std::string_view method = "GET") {
    return http::fetch("127.0.0.1", server->port(), method, target, h);
  }

  // The order matters: members are destroyed from the last to the first, so the server goes before
  // the router and tree it reads.
  FileTree tree;
  http::Router router;
  std::unique_ptr<http::Server> server;
};

// Sends each kind of target through the front handler and checks who answered, by body and caching
// header. The end of the test checks that router answers carry the pipeline's envelope.
TEST(FrontHandler, RoutingTable) {
  Front f;
  // The four outcomes: the entry page, a file under assets/, the plain 404 for an absent asset,
  // and anything the router says.
  enum Want { kIndex, kAsset, kMissingAsset, kRouter };
  struct Case {
    std::string method, target;
    Want want;
  } cases[] = {
      {"GET", "/", kIndex},
      {"GET", "/dashboard/reservations/5f1c2a", kIndex},  // a deep link
      {"GET", "/login?next=%2Fdashboard", kIndex},
      {"GET", "/assets", kIndex},                // the folder itself is no file
      {"GET", "/dashboard/../assets/index-Ab12.js", kAsset},
      {"GET", "/assets/index-Ab12.js", kAsset},
      {"HEAD", "/assets/index-Ab12.js", kAsset},
      {"GET", "/assets/index-Gone.js", kMissingAsset},
      {"GET", "/assets/fonts", kMissingAsset},   // a folder under assets/ is no file either
      {"GET", "/health", kRouter},
      {"GET", "/healthz", kIndex},               // only "/health" exactly
      {"GET", "/api/v1/ping", kRouter},
      {"GET", "/api/v1/nothing-here", kRouter},
      {"GET", "/api/index.html", kRouter},       // never from the file tree
      {"GET", "/uploads/branding/logo.png", kRouter},
      {"GET", "/internal/ai/credits/balance", kRouter},
      {"GET", "/public/upload/abc", kRouter},
      {"POST", "/rooms", kRouter},               // not GET or HEAD: the router
      {"POST", "/dashboard", kRouter},
      {"DELETE", "/assets/index-Ab12.js", kRouter},
  };
  for (const auto& c : cases) {
    // Names the failing row in the test output, since all rows share the same checks.
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = f.get(c.target, {}, c.method);
    switch (c.want) {
      case kIndex:
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, kIndexHtml);
        // Deep links need this as much as "/" does: a kept entry page would go on naming bundles
        // that may be gone.
        EXPECT_EQ(r.headers.get("Cache-Control"), "no-cache");
        EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=utf-8");
        break;
      case kAsset:
        EXPECT_EQ(r.status, 200);
        // HEAD must come without a body but still announce the 22 bytes a GET would send.
        EXPECT_EQ(r.body, c.method == "HEAD" ? "" : kBundle);
        EXPECT_EQ(r.headers.get("Content-Length"), "22");
        EXPECT_EQ(r.headers.get("Cache-Control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(r.headers.get("Content-Type"), "text/javascript; charset=utf-8");
        break;
      case kMissingAsset:
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "404 page not found");
        EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
        // The 404 is sent before any caching header is set; a year-long "immutable" on it would
        // hide a bundle that appears later.
        EXPECT_FALSE(r.headers.has("Cache-Control"));
        break;
      case kRouter:
        // The status is not checked because it differs by row: "/health" has a route, while
        // "/api/v1/nothing-here" falls to noRoute. What counts is that neither the entry page nor
        // its caching header shows up.
        EXPECT_NE(r.body, kIndexHtml);
        EXPECT_FALSE(r.headers.has("Cache-Control"));
        break;
    }
  }

  // What the router answered went through its pipeline; static answers did not.
  auto post = f.get("/dashboard", {}, "POST");
  // The same path gives the entry page on GET; with POST it finds no route and gets the JSON 404.
  EXPECT_EQ(post.status, 404);
  EXPECT_EQ(nlohmann::json::parse(post.body),
            nlohmann::json::parse(R"({"data":{},"errors":["route not found"],"message":"route not found","success":false})"));
  // The handler wrote only {"status":"ok"}; finding it under "data" shows that the envelope
  // wrapped it.
  EXPECT_EQ(nlohmann::json::parse(f.get("/health").body)["data"]["status"], "ok");
  // The wildcard's value keeps its leading slash, and a text answer comes through without the
  // envelope.
  EXPECT_EQ(f.get("/uploads/branding/logo.png").body, "upload /branding/logo.png");
}

// Bundles compressed at build time go to browsers that take gzip, with their own
// entity tag; every answer for such a file says it varies by Accept-Encoding.
TEST(FrontHandler, GzipFormsWhenTheBrowserTakesThem) {
  Front f;
  const std::string packed = "\x1f\x8b packed bundle";
  // Added after the server started, yet seen by it, because the handler holds the address of this
  // tree and not a copy. It must happen before the first request, as nothing locks the tree.
  f.tree.emplace("assets/index-Ab12.js.gz", File{packed, "\"js1gz\""});
  // The header is lowered before it is read, so "GZIP;q=0.5" counts. "q=0" is a refusal, and an
  // empty string here means that the header is not sent at all.
  struct Case {
    std::string acceptEncoding;
    bool gzip;
  } cases[] = {{"gzip, deflate, br", true}, {"br;q=1.0, GZIP;q=0.5", true}, {"*", true},
               {"", false},                 {"gzip;q=0", false},            {"br", false}};
  for (auto& k : cases) {
    http::Headers h;
    if (!k.acceptEncoding.empty()) h.add("Accept-Encoding", k.acceptEncoding);
    auto r = f.get("/assets/index-Ab12.js", h);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, k.gzip ? packed : kBundle) << k.acceptEncoding;
    EXPECT_EQ(r.headers.get("Content-Encoding"), k.gzip ? "gzip" : "") << k.acceptEncoding;
    // The two forms hold different bytes, so they need different tags; a shared one could confirm
    // a cached copy of the wrong form.
    EXPECT_EQ(r.headers.get("ETag"), k.gzip ? "\"js1gz\"" : "\"js1\"") << k.acceptEncoding;
    // Checked on the plain answers too: without it a shared cache could hand the packed form to a
    // browser that did not ask for it.
    EXPECT_EQ(r.headers.get("Vary"), "Accept-Encoding");
    // Stays the script type for the packed form, because the type is taken from the name without
    // ".gz".
    EXPECT_EQ(r.headers.get("Content-Type"), "text/javascript; charset=utf-8");
  }
  // A file without a compressed form neither varies nor is encoded.
  auto plain = f.get("/favicon.svg", [] {
    http::Headers h;
    h.add("Accept-Encoding", "gzip");
    return h;
  }());
  EXPECT_FALSE(plain.headers.has("Vary"));
  EXPECT_FALSE(plain.headers.has("Content-Encoding"));
}

// Covers types both through the server and by calling contentTypeFor directly, for names that are
// not in the tree.
TEST(FrontHandler, ContentTypesFromNames) {
  Front f;
  EXPECT_EQ(f.get("/manifest.webmanifest").headers.get("Content-Type"), "application/manifest+json");
  auto svg = f.get("/favicon.svg");
  EXPECT_EQ(svg.headers.get("Content-Type"), "image/svg+xml");
  EXPECT_FALSE(svg.headers.has("Cache-Control"));  // outside assets/: the browser's own rules
  EXPECT_EQ(f.get("/assets/fonts/noto-sans.woff2").headers.get("Content-Type"), "font/woff2");
  // No dot in the last path part, so the fallback type applies.
  EXPECT_EQ(contentTypeFor("x/README"), "application/octet-stream");
  // The extension is matched without regard to case.
  EXPECT_EQ(contentTypeFor("A.PNG"), "image/png");
}

// Checks If-None-Match and If-Match against the bundle's tag, then revalidates the entry page
// through a deep link.
TEST(FrontHandler, ConditionalRequests) {
  Front f;
  auto first = f.get("/assets/index-Ab12.js");
  // The rows below are written for this exact tag, so the test stops here if it differs.
  ASSERT_EQ(first.headers.get("ETag"), "\"js1\"");

  struct Case {
    const char* header;
    const char* value;
    int status;
  } cases[] = {
      {"If-None-Match", "\"js1\"", 304},
      {"If-None-Match", "W/\"js1\"", 304},  // weak comparison for GET
      {"If-None-Match", "\"old\", \"js1\"", 304},
      {"If-None-Match", "*", 304},
      {"If-None-Match", "\"old\"", 200},
      {"If-Match", "\"js1\"", 200},
      {"If-Match", "\"old\"", 412},
      {"If-Match", "W/\"js1\"", 412},  // If-Match compares strongly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + ": " + c.value);
    http::Headers h;
    h.set(c.header, c.value);
    auto r = f.get("/assets/index-Ab12.js", h);
    EXPECT_EQ(r.status, c.status);
    // A 304 has no body but repeats the tag and the caching header. The latter survives because
    // the front handler sets it before serveContent runs.
    if (c.status == 304) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.headers.get("ETag"), "\"js1\"");
      EXPECT_EQ(r.headers.get("Cache-Control"), "public, max-age=31536000, immutable");
    }
    if (c.status == 200) {
      EXPECT_EQ(r.body, kBundle);
    }
  }

  // The entry page revalidates too, on deep links as on "/".
  http::Headers h;
  // This is the tag of index.html; a deep link is answered with that same file, so its tag matches
  // there too.
  h.set("If-None-Match", "\"idx1\"");
  auto deep = f.get("/dashboard/users", h);
  EXPECT_EQ(deep.status, 304);
  EXPECT_EQ(deep.headers.get("Cache-Control"), "no-cache");
}

// Covers single ranges, clipping, unreadable headers and If-Range row by row, then a two-range
// answer byte for byte. Offsets count from 0 and ends are inclusive, so the last byte of the
// bundle is 21.
TEST(FrontHandler, ByteRanges) {
  Front f;
  struct Case {
    const char* range;
    const char* ifRange;
    int status;
    std::string body;
    // An empty string expects no Content-Range, as on the answers that send the whole file with
    // 200.
    const char* contentRange;
  } cases[] = {
      {"bytes=0-6", "", 206, "console", "bytes 0-6/22"},
      {"bytes=8-", "", 206, "log('tovrel');", "bytes 8-21/22"},
      {"bytes=-3", "", 206, "');", "bytes 19-21/22"},
      {"bytes=20-999", "", 206, ");", "bytes 20-21/22"},
      {"bytes=-999", "", 206, kBundle, "bytes 0-21/22"},
      {"bytes=22-30", "", 416, "", "bytes */22"},
      {"bytes=abc", "", 200, kBundle, ""},  // unreadable: ignored
      {"lines=1-2", "", 200, kBundle, ""},
      {"bytes=0-6", "\"js1\"", 206, "console", "bytes 0-6/22"},
      {"bytes=0-6", "\"other\"", 200, kBundle, ""},  // another version: the whole file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " / " + c.ifRange);
    http::Headers h;
    h.set("Range", c.range);
    // An empty ifRange leaves the header out, so the range stands without a condition.
    if (*c.ifRange) h.set("If-Range", c.ifRange);
    auto r = f.get("/assets/index-Ab12.js", h);
    EXPECT_EQ(r.status, c.status);
    // A 416 carries an error text and not bytes of the file, so its row leaves body empty and the
    // check is skipped.
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.headers.get("Content-Range"), c.contentRange);
    EXPECT_EQ(r.headers.get("Accept-Ranges"), "bytes");
  }

  http::Headers h;
  // 7 + 2 = 9 bytes, fewer than the file's 22, so the answer is split into parts and not sent
  // whole.
  h.set("Range", "bytes=0-6,15-16");
  auto multi = f.get("/assets/index-Ab12.js", h);
  EXPECT_EQ(multi.status, 206);
  std::string type = multi.headers.get("Content-Type");
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u);
  // The boundary is random for each answer, so it is read from the header and used to build the
  // expected body.
  std::string boundary = type.substr(type.find('=') + 1);
  // Parts come in the order asked. Each has its own type and range, and the closing separator ends
  // in an extra "--".
  EXPECT_EQ(multi.body, "\r\n--" + boundary +
                            "\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Range: bytes 0-6/22\r\n\r\n"
                            "console\r\n--" + boundary +
                            "\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Range: bytes 15-16/22\r\n\r\n"
                            "vr\r\n--" + boundary + "--\r\n");
}

// Calls cleanPath directly. "/../../etc/passwd" shows that ".." at the root is dropped, and
// "/a/b/../.." that going all the way up gives "/" and not an empty string.
TEST(FrontHandler, CleanPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"}, {"", "/"}, {"/a/b/", "/a/b"}, {"//a//b", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"}, {"/../../etc/passwd", "/etc/passwd"}, {"/a/b/../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

// Looks at the tree built into the program, the default argument of Handler, where the other tests
// use their own. Without "index.html" in it the front handler would answer "/" with 404.
TEST(FrontHandler, EmbeddedTreeHasAnEntryPage) {
  // web/dist when it was built, the placeholder page otherwise: either way the
  // program always has something to show.
  const auto& tree = embeddedFiles();
  auto it = tree.find("index.html");
  ASSERT_NE(it, tree.end());
  EXPECT_NE(it->second.data.find("<html"), std::string_view::npos);
  EXPECT_EQ(it->second.etag.size(), 34u);
}

}  // namespace
}  // namespace tovrel::webui
