#include "backup/cloud_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>

#include "base/error.h"
#include "base/process.h"
#include "base/random.h"
#include "db/tool_connection.h"
#include "support/eventually.h"
#include "support/fake_s3.h"
#include "support/log_capture.h"
#include "support/pg_harness.h"

namespace tovrel::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tovrel-clouddump-" + hexLower(randomBytes(6)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    return out;
  }
};

std::string gunzip(const std::string& in) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

// 2026-12-17 23:30 UTC: already the 18th at the hotel in Colombo; the key uses the UTC date.
const auto kLateEvening = std::chrono::system_clock::time_point(std::chrono::seconds(1797550200));

struct DumpRig {
  testing::FakeS3 fake{"AKDUMP", "dump-secret"};
  TempDir work, bin;
  std::shared_ptr<storage::Client> store;
  DumpRig() {
    storage::S3Settings s;
    s.endpoint = fake.endpoint();
    s.accessKeyId = "AKDUMP";
    s.secretAccessKey = "dump-secret";
    store = storage::Client::NewS3(s, "hotel", "");
  }
  // A pg_dump of our own on a PATH of its own.
  void fakePgDump(const std::string& script) {
    fs::path p = bin.path / "pg_dump";
    std::ofstream(p) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << script << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  CloudDumpSettings settings(bool fakeTool) {
    CloudDumpSettings s;
    s.workDir = work.path;
    s.firstDelay = 20ms;
    if (fakeTool) s.environment = [dir = bin.path.string()] {
      auto env = toolEnvironment();
      std::erase_if(env, [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
      env.push_back("PATH=" + dir);  // the system's own pg_dump stays out of reach
      env.push_back("PGHOST=elsewhere.example");  // must not reach the tool
      return env;
    };
    return s;
  }
  std::string failure(CloudDump& d) {
    try {
      d.RunOnce(kLateEvening);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no failure>";
  }
};

TEST(CloudDump, RealDumpIsCompressedAndUploadedUnderTheUTCDate) {
  testing::TestDatabase db;
  db.pool().exec("CREATE TABLE dump_probe (note text)");
  db.pool().exec("INSERT INTO dump_probe VALUES ('room 204 late check-out')");
  DumpRig s;
  CloudDump dump(s.store, db.url(), s.settings(false));
  EXPECT_EQ(dump.RunOnce(kLateEvening), "backups/2026-12-17.sql.gz");
  auto o = s.fake.object("hotel", "backups/2026-12-17.sql.gz");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->contentType, "application/gzip");
  std::string sql = gunzip(o->body);
  EXPECT_NE(sql.find("CREATE TABLE public.dump_probe"), std::string::npos);
  EXPECT_NE(sql.find("room 204 late check-out"), std::string::npos);
  EXPECT_TRUE(s.fake.problems().empty()) << ::testing::PrintToString(s.fake.problems());
  EXPECT_TRUE(s.work.entries().empty()) << ::testing::PrintToString(s.work.entries());
}

TEST(CloudDump, PasswordTravelsInTheEnvironmentNeverOnTheCommandLine) {
  DumpRig s;
  const fs::path record = s.work.path / "seen";
  s.fakePgDump("printf '%s\\n' \"$@\" > " + record.string() + ".args; env > " + record.string() +
               ".env; echo 'SELECT 1;'");
  CloudDump dump(s.store, "postgres://tovrel:p%40ss%20w0rd@127.0.0.1:5433/tovrel?sslmode=disable", s.settings(true));
  dump.RunOnce(kLateEvening);
  std::ifstream args(record.string() + ".args"), env(record.string() + ".env");
  std::string argText((std::istreambuf_iterator<char>(args)), {}), envText((std::istreambuf_iterator<char>(env)), {});
  EXPECT_EQ(argText,
            "--no-password\n--dbname\nuser='tovrel' dbname='tovrel' host='127.0.0.1' port='5433' sslmode='disable'\n");
  EXPECT_EQ(argText.find("p@ss"), std::string::npos);
  EXPECT_NE(envText.find("PGPASSWORD=p@ss w0rd\n"), std::string::npos);
  EXPECT_EQ(envText.find("PGHOST"), std::string::npos);
  EXPECT_EQ(gunzip(s.fake.object("hotel", "backups/2026-12-17.sql.gz").value().body), "SELECT 1;\n");
  fs::remove(record.string() + ".args");
  fs::remove(record.string() + ".env");
}

TEST(CloudDump, FailuresSayWhatWentWrongAndLeaveNothingBehind) {
  DumpRig s;
  const std::string url = "postgres://tovrel:pw@127.0.0.1:5433/tovrel";
  {
    CloudDump dump(s.store, url, s.settings(true));  // the bin folder has no pg_dump yet
    EXPECT_EQ(s.failure(dump),
              "pg_dump not found in PATH — install postgresql-client: exec: \"pg_dump\": executable file not found "
              "in $PATH");
  }
  struct Case {
    const char* script;
    const char* text;
  } cases[] = {
      {"echo 'pg_dump: error: connection to server failed' >&2; echo partial; exit 1",
       "pg_dump failed: pg_dump: error: connection to server failed"},
      {"exit 3", "pg_dump failed: exit status 3"},
      {"exit 0", "pg_dump produced empty output"},
  };
  for (const auto& c : cases) {
    s.fakePgDump(c.script);
    CloudDump dump(s.store, url, s.settings(true));
    EXPECT_EQ(s.failure(dump), c.text) << c.script;
    EXPECT_TRUE(s.work.entries().empty()) << c.script;
  }
  s.fakePgDump("echo 'SELECT 1;'");
  s.fake.failNext(503, "ServiceUnavailable", "Please try again");
  CloudDump dump(s.store, url, s.settings(true));
  EXPECT_EQ(s.failure(dump), "r2 upload backups/2026-12-17.sql.gz: status 503: ServiceUnavailable: Please try again");
  EXPECT_TRUE(s.work.entries().empty());
  EXPECT_FALSE(s.fake.object("hotel", "backups/2026-12-17.sql.gz"));
}

TEST(CloudDump, ScheduleLogsEachRunAndStopsAHangingDump) {
  DumpRig s;
  testing::LogCapture log;
  s.fakePgDump("echo 'SELECT 1;'");
  {
    CloudDump dump(s.store, "postgres://u:pw@127.0.0.1/db", s.settings(true));
    dump.Start();
    EXPECT_TRUE(testing::eventually([&] { return log.has("✅ DB backup uploaded: backups/"); }));
    dump.Stop();
  }
  EXPECT_TRUE(log.has("📦 DB backup scheduler started (daily)"));
  EXPECT_EQ(log.text().find("pw"), std::string::npos);

  s.fakePgDump("exit 2");
  {
    CloudDump dump(s.store, "postgres://u:pw@127.0.0.1/db", s.settings(true));
    dump.Start();
    EXPECT_TRUE(testing::eventually([&] { return log.has("❌ DB backup failed: pg_dump failed: exit status 2"); }));
  }

  // A dump that never ends is killed when the server stops, rather than holding it.
  s.fakePgDump("echo 'SELECT 1;'; exec sleep 600");
  auto started = std::chrono::steady_clock::now();
  {
    CloudDump dump(s.store, "postgres://u:pw@127.0.0.1/db", s.settings(true));
    dump.Start();
    std::this_thread::sleep_for(300ms);
    dump.Stop();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(testing::eventually([&] { return s.work.entries().empty(); }));
}

TEST(ToolConnection, SplitsThePasswordOffAndQuotesValues) {
  auto tc = db::toolConnection("postgresql://o%27brien:se%5Ccret@db.example:6543/ho%20tel");
  EXPECT_EQ(tc.conninfo, "user='o\\'brien' dbname='ho tel' host='db.example' port='6543'");
  EXPECT_EQ(tc.password, "se\\cret");
  auto env = tc.environment({"PATH=/bin", "PGPASSFILE=/tmp/x", "PGUSER=root"});
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "PGPASSWORD=se\\cret"}));
  EXPECT_EQ(db::toolConnection("host=h dbname=d").password, "");
  try {
    db::toolConnection("postgres://u:topsecret@h:notaport/d");
    db::toolConnection("host='unterminated");
    FAIL() << "bad URLs should be refused";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).find("topsecret"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).rfind("invalid database URL: ", 0), 0u);
  }
}

}  // namespace
}  // namespace tovrel::backup
