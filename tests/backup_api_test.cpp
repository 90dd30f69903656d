// The backup routes through the assembled server: the administration group,
// the statuses of making and deleting archives, and the key for this computer only.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>

#include "db/pg_install.h"
#include "desktop/local_request.h"
#include "localbackup/handler.h"
#include "support/api_server.h"
#include "support/pg_harness.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::ApiServer;

// Takes the backup service through one long scenario in which the test controls its surroundings:
// a scratch directory, a second database to dump, a free-space figure and a flag that changes the
// client's address. The URL of the dumped database is split into connection settings, the service
// is built from them, and the server's route registration captures that service. The steps depend
// on their order: the refused backup leaves an error state that the successful one must clear, and
// the archive made then is the one listed and deleted.
struct TempDir {
  TempDir() {
    char t[] = "/tmp/tovrel-bakapi-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array. The
    // path copies the result before the array goes out of scope.
    path = ::mkdtemp(t);
  }
  ~TempDir() {
    // With an error code, remove_all reports a failure without throwing, which matters because an
    // exception leaving a destructor ends the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

localbackup::ConnInfo connOf(const std::string& url) {
  std::smatch m;
  static const std::regex re(R"(postgres(?:ql)?://([^:]+):([^@]*)@([^:/]+):(\d+)/([^?]+))");
  EXPECT_TRUE(std::regex_search(url, m, re)) << url;
  return {m[3], std::stoi(m[4]), m[1], m[2], m[5]};
}

TEST(BackupRoutes, MakeListDeleteAndTheKeyOnlyHere) {
  TempDir d;
  testing::TestDatabase dumped;
  // Atomic because the service may read it from another thread while the test changes it. The ull
  // suffix keeps 50 << 30 from overflowing an int.
  std::atomic<uint64_t> freeBytes{50ull << 30};
  localbackup::Config cfg;
  cfg.Dir = d.path / "backups";
  cfg.UploadsDir = d.path / "uploads";
  cfg.Tools = db::systemPgBinDir().parent_path();
  cfg.Conn = connOf(dumped.url());
  cfg.Key = "WXYZ-2345-ABCD-EFGH";
  // Holds a reference, so each call sees the value of that moment and the assignments further down
  // take effect without rebuilding the service.
  cfg.FreeSpace = [&](const fs::path&) { return std::optional<uint64_t>(freeBytes.load()); };
  auto svc = localbackup::Service::New(cfg);

  // Connections marked as coming from another computer on the network.
  auto fromLan = std::make_shared<std::atomic<bool>>(false);
  ApiServer server([&](app::Options& o) {
    o.Local = desktop::isLocalRequest;
    o.ConnContext = [fromLan](http::ConnContext& c) {
      if (*fromLan) c.remoteAddress = "192.168.1.20";
    };
    o.AdminRoutes = [svc](http::RouteGroup& g) { localbackup::RegisterRoutes(g, svc, desktop::isLocalRequest); };
  });
  const std::string admin = server.adminToken();

  auto key = server.call("GET", "/api/v1/backups/key", nullptr, admin);
  ASSERT_EQ(key.status, 200) << key.raw;
  EXPECT_EQ(key.data()["backup_key"], "WXYZ-2345-ABCD-EFGH");
  *fromLan = true;
  key = server.call("GET", "/api/v1/backups/key", nullptr, admin);
  EXPECT_EQ(key.status, 403);
  // The refusal must not carry any of the key in its body either, whatever the status says.
  EXPECT_EQ(key.raw.find("WXYZ"), std::string::npos);
  EXPECT_NE(key.raw.find("the backup key is only shown on the main computer"), std::string::npos) << key.raw;
  *fromLan = false;

  // Without the permission the whole group is closed.
  const std::string clerk = server.tokenWith({"rooms:view"});
  EXPECT_EQ(server.call("GET", "/api/v1/backups", nullptr, clerk).status, 403);
  EXPECT_EQ(server.call("POST", "/api/v1/backups", nullptr, clerk).status, 403);

  // 300 << 20 bytes is 300 MiB, the figure the refusal shows as 300 MB.
  freeBytes = 300ull << 20;
  auto low = server.call("POST", "/api/v1/backups", nullptr, admin);
  EXPECT_EQ(low.status, 507);
  EXPECT_NE(low.raw.find("not enough free disk space for a backup (300 MB left)"), std::string::npos) << low.raw;
  auto status = server.call("GET", "/api/v1/backups/status", nullptr, admin);
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.data()["last_error"], "not enough free disk space for a backup (300 MB left)");
  EXPECT_EQ(status.data()["disk_low"], true);
  EXPECT_EQ(status.data()["last_success_at"], nullptr);

  freeBytes = 50ull << 30;
  auto made = server.call("POST", "/api/v1/backups", nullptr, admin);
  ASSERT_EQ(made.status, 201) << made.raw;
  const std::string name = made.data()["name"];
  EXPECT_EQ(made.data()["kind"], "manual");
  EXPECT_TRUE(fs::exists(cfg.Dir / name));

  auto list = server.call("GET", "/api/v1/backups", nullptr, admin);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.data()["backups"].size(), 1u);
  EXPECT_EQ(list.data()["backups"][0]["name"], name);
  // The successful run has wiped the error and the low-disk mark that the refused run left.
  EXPECT_EQ(list.data()["status"]["last_error"], "");
  EXPECT_EQ(list.data()["status"]["disk_low"], false);
  EXPECT_EQ(list.data()["status"]["available"], true);
  EXPECT_EQ(list.data()["status"]["last_success_at"], made.data()["created_at"]);

  // A name with a folder part never reaches the file system.
  fs::create_directories(d.path / "x");
  // %2F keeps the slash inside one path segment, so the name arrives as a whole. Its ending is the
  // right one, which leaves the folder part as the reason for the refusal.
  auto bad = server.call("DELETE", "/api/v1/backups/..%2Fx.tovrelbak", nullptr, admin);
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.raw.find("invalid backup name"), std::string::npos) << bad.raw;
  EXPECT_EQ(server.call("DELETE", "/api/v1/backups/..%2F..%2Fetc%2Fx.tovrelbak", nullptr, admin).status, 400);
  EXPECT_EQ(server.call("DELETE", "/api/v1/backups/other.zip", nullptr, admin).status, 400);

  auto del = server.call("DELETE", "/api/v1/backups/" + name, nullptr, admin);
  ASSERT_EQ(del.status, 200) << del.raw;
  EXPECT_EQ(del.data()["deleted"], name);
  EXPECT_FALSE(fs::exists(cfg.Dir / name));
  // A well-formed name whose archive is gone gets 400 too, not 404.
  EXPECT_EQ(server.call("DELETE", "/api/v1/backups/" + name, nullptr, admin).status, 400);
}

}  // namespace
}  // namespace tovrel
