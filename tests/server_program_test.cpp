// The tovrel-server program as a property with its own PostgreSQL runs it: settings
// from the environment only, uploads in a local folder, driven over HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/random.h"
#include "support/http_client.h"
#include "support/pg_cluster.h"
#include "support/pg_harness.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Starts the server binary as a child process with a chosen environment and judges it from
// outside, by its HTTP answers, its written output and its exit code. ServerProgram owns the child
// and its temporary folder, while call() turns one request into an Answer. The first test has to
// poll "/health" before anything else; it then logs in, uploads a photo, reads it back from disk
// and over HTTP, and stops the server with SIGTERM. The second expects startup to fail, so it
// waits for the exit at once.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, 'j');

// tovrel-server in an empty working folder (no ".env"), its output in a file there.
class ServerProgram {
 public:
  explicit ServerProgram(std::vector<std::string> env) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/tovrel-server-XXXXXX";
    dir_ = ::mkdtemp(t);
    int out = ::open((dir_ / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnOptions o;
    o.argv = {TOVREL_SERVER_BIN};
    o.env = toolEnvironment();
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.cwd = dir_;
    // Both streams use one descriptor. Two separate opens without O_APPEND would each keep their
    // own offset and overwrite each other's text.
    o.stdoutFd = out;
    o.stderrFd = out;
    child_ = spawn(o);
    ::close(out);
  }
  ~ServerProgram() {
    // A failed ASSERT leaves the test with the server still up. It is killed and reaped before its
    // working folder goes.
    if (child_.running()) {
      child_.signal(SIGKILL);
      child_.wait();
    }
    // The error_code overload does not throw on a file system error, which in a destructor would
    // end the whole test run.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string output() const { return readFileIfExists(dir_ / "output").value_or(""); }
  // The exit code, or nullopt while it still runs after the limit.
  std::optional<int> exitCode(std::chrono::seconds limit) {
    auto st = child_.waitFor(limit);
    if (!st) return std::nullopt;
    // Death by a signal maps to 128 plus its number, as shells do: SIGKILL (9) gives 137. A crash
    // thus never looks like the 0 or 1 the tests expect.
    return WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
  }
  bool running() { return child_.running(); }
  void signal(int sig) { child_.signal(sig); }

 private:
  fs::path dir_;
  Child child_;
};

struct Answer {
  int status;
  json body;
  std::string raw;
};

Answer call(uint16_t port, const std::string& method, const std::string& target, const std::string& bearer = "",
            const std::string& body = "", const std::string& contentType = "application/json") {
  http::Headers h;
  if (!bearer.empty()) h.add("Authorization", "Bearer " + bearer);
  if (!body.empty()) h.add("Content-Type", contentType);
  auto r = http::fetch("127.0.0.1", port, method, target, h, body);
  // With exceptions off, a body that is not JSON gives a discarded value instead of a throw. The
  // served photo is such a body, and is compared through raw.
  return {r.status, json::parse(r.body, nullptr, false), r.body};
}

TEST(ServerProgram, RunsWithItsOwnDatabaseAndAnUploadsFolder) {
  // Declared before the server, so destroyed after it, even when an ASSERT returns early.
  testing::TestDatabase db;
  const uint16_t port = static_cast<uint16_t>(testing::freeLoopbackPort());
  const fs::path uploads = fs::temp_directory_path() / ("tovrel-server-uploads-" + newUuid());
  ServerProgram server({"DATABASE_URL=" + db.url(), "JWT_SECRET=server-test-secret", "UPLOADS_DIR=" + uploads.string(),
                        "PORT=" + std::to_string(port), "AUTH_BOOTSTRAP_ADMIN_EMAIL=owner@hotel.test",
                        "AUTH_BOOTSTRAP_ADMIN_NAME=Owner", "AUTH_BOOTSTRAP_ADMIN_PASSWORD=owner-password"});
  bool healthy = false;
  // Ends on the first 200, after 60 seconds, or as soon as the server exits, so a failed start is
  // reported without waiting out the limit.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !healthy && server.running() && std::chrono::steady_clock::now() < deadline;) {
    try {
      healthy = call(port, "GET", "/health").status == 200;
    } catch (const std::exception&) {
    }
    if (!healthy) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(healthy) << server.output();
  EXPECT_NE(server.output().find("✅ Local file storage: " + uploads.string()), std::string::npos) << server.output();

  auto login = call(port, "POST", "/api/v1/auth/login", "",
                    json{{"email", "owner@hotel.test"}, {"password", "owner-password"}}.dump());
  ASSERT_EQ(login.status, 200) << login.raw;
  const std::string token = login.body["data"]["access_token"];

  // An identity-card photo through the guest's upload link lands in the folder and
  // is served back under "/uploads".
  auto guest = call(port, "POST", "/api/v1/guests", token, json{{"name", "Amal"}, {"phone", "0771234567"}}.dump());
  ASSERT_EQ(guest.status, 201) << guest.raw;
  const std::string guestId = guest.body["data"]["id"];
  auto link = call(port, "POST", "/api/v1/guests/" + guestId + "/nic-upload-token", token);
  ASSERT_EQ(link.status, 201) << link.raw;
  const std::string boundary = "----TovrelServer" + hexLower(randomBytes(6));
  // Each part opens with "--" and the boundary, and the last line adds a closing "--". The empty
  // line ends a part's headers, and the format wants CRLF throughout.
  const std::string form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"side\"\r\n\r\nfront\r\n--" +
                           boundary +
                           "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"card.jpg\"\r\n"
                           "Content-Type: image/jpeg\r\n\r\n" +
                           kJpeg + "\r\n--" + boundary + "--\r\n";
  // No bearer token is sent: the token in the path is what admits the guest.
  auto sent = call(port, "POST", "/public/upload/" + link.body["data"]["token"].get<std::string>(), "", form,
                   "multipart/form-data; boundary=" + boundary);
  ASSERT_EQ(sent.status, 200) << sent.raw;
  auto urls = call(port, "GET", "/api/v1/guests/" + guestId + "/nic-photo-urls", token);
  const std::string front = urls.body["data"]["front_url"];
  ASSERT_TRUE(front.starts_with("/uploads/nic-photos/")) << urls.raw;
  EXPECT_EQ(readFileIfExists(uploads / front.substr(std::string("/uploads/").size())), kJpeg);
  EXPECT_EQ(call(port, "GET", front).raw, kJpeg);
  // "%2e%2e" is "..", so the path climbs out of the folder and back into it, to the very file just
  // served. The 404 therefore comes from the climb, not from a missing file.
  EXPECT_EQ(call(port, "GET", "/uploads/%2e%2e/" + uploads.filename().string() + "/" + front.substr(9)).status, 404);

  // Unhandled, SIGTERM would show as 128 + 15 = 143, so exit code 0 proves an orderly stop.
  server.signal(SIGTERM);
  EXPECT_EQ(server.exitCode(30s), 0) << server.output();
  std::error_code ec;
  fs::remove_all(uploads, ec);
}

TEST(ServerProgram, WithoutAnyFileStorageTheRefusalNamesBothSettings) {
  testing::TestDatabase db;
  ServerProgram server({"DATABASE_URL=" + db.url(), "JWT_SECRET=server-test-secret",
                        "PORT=" + std::to_string(testing::freeLoopbackPort())});
  // A server still running after the limit gives nullopt, which also differs from 1. Waiting for
  // the exit first makes the output read below complete.
  EXPECT_EQ(server.exitCode(60s), 1) << server.output();
  const std::string out = server.output();
  EXPECT_NE(out.find("R2_ACCOUNT_ID"), std::string::npos) << out;
  EXPECT_NE(out.find("UPLOADS_DIR"), std::string::npos) << out;
}

}  // namespace
}  // namespace tovrel
