// The backup service against a real database and the real dump tools, with a
// fixed clock in Asia/Colombo; fake tools where a tool's behaviour is the point.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "base/files.h"
#include "db/pg_install.h"
#include "localbackup/service.h"
#include "support/pg_harness.h"

namespace tovrel::localbackup {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::TestDatabase;

struct TempDir {
  TempDir() {
    char t[] = "/tmp/tovrel-bak-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void spit(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Times and days of these tests are Colombo's.
class Colombo : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Colombo", 1);
    ::tzset();
  }
};

// Unix time of a Colombo wall-clock time (+05:30, no daylight saving).
int64_t colombo(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm)) - 19800;
}

ConnInfo connOf(const std::string& url) {
  std::smatch m;
  static const std::regex re(R"(postgres(?:ql)?://([^:]+):([^@]*)@([^:/]+):(\d+)/([^?]+))");
  if (!std::regex_search(url, m, re)) throw Error("unexpected test URL");
  ConnInfo c;
  c.User = m[1];
  c.Password = m[2];
  c.Host = m[3];
  c.Port = std::stoi(m[4]);
  c.Database = m[5];
  return c;
}

fs::path realTools() { return db::systemPgBinDir().parent_path(); }

// A listing-only archive: the outer manifest and nothing else.
void labelOnly(const fs::path& dir, const std::string& name, const std::string& kind, int64_t created) {
  Manifest m;
  m.kind = kind;
  m.created_at = created;
  std::string text = encodeManifest(m);
  archive* z = archive_write_new();
  archive_write_set_format_zip(z);
  archive_write_set_options(z, "zip:compression=store");
  archive_write_open_filename(z, (dir / name).c_str());
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "manifest.json");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0600);
  archive_entry_set_size(e, static_cast<la_int64_t>(text.size()));
  archive_write_header(z, e);
  archive_write_data(z, text.data(), text.size());
  archive_entry_free(e);
  archive_write_close(z);
  archive_write_free(z);
}

struct Unpacked : EntrySink {
  std::map<std::string, std::string> files;
  std::string cur;
  void open(const std::string& n, int64_t, int64_t) override { files[cur = n]; }
  void write(const char* p, size_t n) override { files[cur].append(p, n); }
  void close() override {}
};

TEST_F(Colombo, SlugsAndNames) {
  struct {
    const char* hotel;
    const char* slug;
  } slugs[] = {
      {"Grand Hôtel & Spa", "grand-h-tel-spa"},
      {"", "hotel"},
      {" -- ", "hotel"},
      {"  Sea View  ", "sea-view"},
      {"The Very Long Name of a Hotel by the Sea, Galle", "the-very-long-name-of-a-hotel-by-the-sea"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklm x", "abcdefghijklmnopqrstuvwxyzabcdefghijklm"},
  };
  for (auto& s : slugs) EXPECT_EQ(slugOf(s.hotel), s.slug) << s.hotel;
  const int64_t t = colombo(2024, 1, 31, 3, 0, 12);
  EXPECT_EQ(archiveBaseName("grand-h-tel-spa", t, "scheduled"), "tovrel-backup-grand-h-tel-spa-20240131-030012");
  EXPECT_EQ(archiveBaseName("hotel", t, "manual"), "tovrel-backup-hotel-20240131-030012-manual");
}

TEST_F(Colombo, RetentionOverTwentyDays) {
  std::vector<Info> all;
  for (int d = 1; d <= 20; ++d)
    all.push_back({"s" + std::to_string(d), "scheduled", colombo(2024, 1, d, 3, 0, 5), "", 1});
  // A second scheduled archive on the newest day: the older one of that day goes.
  all.push_back({"s20-early", "scheduled", colombo(2024, 1, 20, 0, 30, 0), "", 1});
  all.push_back({"s-dec", "scheduled", colombo(2023, 12, 30, 3, 0, 0), "", 1});
  for (int i = 0; i < 5; ++i) all.push_back({"m" + std::to_string(i), "manual", colombo(2023, 6, 1 + i, 9, 0, 0), "", 1});
  for (int i = 0; i < 5; ++i) all.push_back({"u" + std::to_string(i), "pre-update", colombo(2024, 1, 1 + i, 9, 0, 0), "", 1});
  all.push_back({"unreadable", "", colombo(2020, 1, 1, 0, 0, 0), "", 1});
  auto removed = pruneSelection(all);
  std::set<std::string> gone(removed.begin(), removed.end());
  std::set<std::string> kept;
  for (auto& a : all)
    if (!gone.count(a.name)) kept.insert(a.name);
  // Days 14-20 (7 days); weeks: Jan 7 (week 1), Jan 14 and Jan 20 (weeks 2, 3), and
  // Dec 30 (week 52 of 2023); months: January (Jan 20) and December (Dec 30).
  std::set<std::string> want = {"s14", "s15", "s16", "s17", "s18", "s19", "s20", "s7", "s-dec",
                                "m0",  "m1",  "m2",  "m3",  "m4",  "u4",  "u3",  "u2", "unreadable"};
  EXPECT_EQ(kept, want);
}

TEST_F(Colombo, DueTest) {
  TempDir d;
  const int64_t nine = colombo(2024, 3, 10, 9, 0, 0);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int64_t>> archives;  // kind, created
    std::string status;                                     // status.json
    bool tools = true;
    int64_t now;
    bool due;
  } cases[] = {
      {"nothing yet", {}, "", true, nine, true},
      {"off at 03:00, started at 09:00", {{"scheduled", colombo(2024, 3, 9, 3, 0, 20)}}, "", true, nine, true},
      {"made today", {{"scheduled", colombo(2024, 3, 10, 3, 0, 20)}}, "", true, nine, false},
      {"only a manual one today", {{"manual", colombo(2024, 3, 10, 4, 0, 0)}}, "", true, nine, true},
      {"before today's slot, yesterday's made", {{"scheduled", colombo(2024, 3, 9, 3, 1, 0)}}, "", true,
       colombo(2024, 3, 10, 2, 0, 0), false},
      {"tools missing", {}, "", false, nine, false},
      {"failed 30 minutes ago", {}, R"({"last_attempt_at":"2024-03-10T08:30:00+05:30","last_error":"x"})", true, nine,
       false},
      {"failed two hours ago", {}, R"({"last_attempt_at":"2024-03-10T07:00:00+05:30","last_error":"x"})", true, nine,
       true},
      {"succeeded 30 minutes ago (a manual one)", {}, R"({"last_attempt_at":"2024-03-10T08:30:00+05:30"})", true, nine,
       true},
  };
  int n = 0;
  for (auto& c : cases) {
    fs::path dir = d.path / std::to_string(n++);
    fs::create_directories(dir);
    int k = 0;
    for (auto& [kind, t] : c.archives) labelOnly(dir, "a" + std::to_string(k++) + ".tovrelbak", kind, t);
    if (!c.status.empty()) spit(dir / "status.json", c.status);
    Config cfg;
    cfg.Dir = dir;
    cfg.Tools = "/nonexistent";
    if (!c.tools) cfg.ToolsErr = "backup tools (pg_dump/pg_restore) not found";
    cfg.Now = [t = c.now] { return t; };
    auto svc = Service::New(cfg);
    EXPECT_EQ(svc->due(c.now), c.due) << c.what;
    Status s = svc->GetStatus();
    EXPECT_EQ(s.next_scheduled, c.due ? c.now + 60 : [&] {
      int64_t slot = c.now < colombo(2024, 3, 10, 3, 0, 0) ? colombo(2024, 3, 9, 3, 0, 0) : colombo(2024, 3, 10, 3, 0, 0);
      return slot + 86400;
    }()) << c.what;
    if (!c.tools) {
      EXPECT_EQ(s.last_error, "backup tools (pg_dump/pg_restore) not found");
    }
  }
}

TEST_F(Colombo, NewMakesAPrivateFolderAndClearsLeftovers) {
  TempDir d;
  fs::path dir = d.path / "backups";
  fs::create_directories(dir / ".work-abc" / "inner");
  spit(dir / "x.tovrelbak.part", "half");
  spit(dir / "keep.tovrelbak", "not really");
  Config cfg;
  cfg.Dir = dir;
  cfg.ToolsErr = "no tools";
  auto svc = Service::New(cfg);
  EXPECT_FALSE(fs::exists(dir / ".work-abc"));
  EXPECT_FALSE(fs::exists(dir / "x.tovrelbak.part"));
  EXPECT_TRUE(fs::exists(dir / "keep.tovrelbak"));
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto list = svc->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "");  // unreadable: listed with the file's own time and size
  EXPECT_EQ(list[0].size, 10);
  for (const char* bad : {"../x.tovrelbak", "a/b.tovrelbak", "x.zip", ".tovrelbak", ""}) {
    try {
      svc->Delete(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "invalid backup name") << bad;
    }
  }
  svc->Delete("keep.tovrelbak");
  EXPECT_TRUE(svc->List().empty());
}

TEST_F(Colombo, BackupOfARealDatabase) {
  TestDatabase db;
  db.pool().exec("CREATE TABLE backup_probe (id int PRIMARY KEY, note text)");
  db.pool().exec("INSERT INTO backup_probe VALUES (1, 'first')");
  TempDir d;
  fs::create_directories(d.path / "uploads" / "guests");
  spit(d.path / "uploads" / "guests" / "nic.jpg", "jpeg bytes");
  spit(d.path / "uploads" / ".upload-tmp", "partial");
  ::setenv("PGDATABASE", "wrong_database", 1);  // the tools never see the caller's PG* settings
  Config cfg;
  cfg.Dir = d.path / "backups";
  cfg.UploadsDir = d.path / "uploads";
  cfg.Tools = realTools();
  cfg.Conn = connOf(db.url());
  cfg.Key = "ABCD-EFGH-JKMN-PQRS";
  cfg.InstallID = "11111111-2222-4333-8444-555555555555";
  cfg.HotelName = [] { return std::string("Grand Hôtel & Spa"); };
  const int64_t t = colombo(2024, 1, 31, 3, 0, 12);
  cfg.Now = [t] { return t; };
  auto svc = Service::New(cfg);

  Info first = svc->Backup("manual");
  Info second = svc->Backup("manual");
  Info scheduled = svc->Backup("scheduled");
  ::unsetenv("PGDATABASE");
  EXPECT_EQ(first.name, "tovrel-backup-grand-h-tel-spa-20240131-030012-manual.tovrelbak");
  EXPECT_EQ(second.name, "tovrel-backup-grand-h-tel-spa-20240131-030012-manual-2.tovrelbak");
  EXPECT_EQ(scheduled.name, "tovrel-backup-grand-h-tel-spa-20240131-030012.tovrelbak");
  struct stat st {};
  ::stat((cfg.Dir / first.name).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(svc->List().size(), 3u);

  Unpacked out;
  Manifest m = unpack(cfg.Dir / first.name, cfg.Key, out);
  const int serverMajor = std::stoi(db.pool().exec("SHOW server_version_num").front().get<std::string>(0)) / 10000;
  EXPECT_EQ(m.pg_major, serverMajor);
  EXPECT_EQ(m.kind, "manual");
  EXPECT_EQ(m.uploads, 1);
  EXPECT_EQ(m.created_at, t);
  EXPECT_EQ(out.files["uploads/guests/nic.jpg"], "jpeg bytes");
  EXPECT_EQ(out.files.count("uploads/.upload-tmp"), 0u);
  EXPECT_EQ(out.files["db.dump"].substr(0, 5), "PGDMP");
  EXPECT_EQ(static_cast<int64_t>(out.files["db.dump"].size()), m.db_bytes);

  Status s = svc->GetStatus();
  EXPECT_EQ(s.last_success_at, std::optional<int64_t>(t));
  EXPECT_EQ(s.last_attempt_at, std::optional<int64_t>(t));
  EXPECT_EQ(s.last_error, "");
  EXPECT_TRUE(s.available);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.overdue);
  EXPECT_NE(slurp(cfg.Dir / "status.json").find("\"last_attempt_at\": \"2024-01-31T03:00:12+05:30\""),
            std::string::npos);
  // Nothing of the work is left behind.
  for (auto& e : fs::directory_iterator(cfg.Dir)) {
    std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "status.json" || n.ends_with(".tovrelbak")) << n;
  }

  // Too little room: refused before anything is dumped, and remembered.
  cfg.FreeSpace = [](const fs::path&) { return std::optional<uint64_t>(100ull << 20); };
  auto low = Service::New(cfg);
  try {
    low->Backup("manual");
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(errDiskLow));
    EXPECT_STREQ(e.what(), "not enough free disk space for a backup (100 MB left)");
  }
  Status ls = low->GetStatus();
  EXPECT_EQ(ls.last_error, "not enough free disk space for a backup (100 MB left)");
  EXPECT_TRUE(ls.disk_low);
  EXPECT_EQ(low->List().size(), 3u);
}

// Tools that record how they were run, and a pg_dump that takes its time.
fs::path fakeTools(const fs::path& dir, int dumpSeconds) {
  fs::create_directories(dir / "bin");
  std::string dump = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "argv").string() + "'\nenv > '" +
                     (dir / "env").string() + "'\nsleep " + std::to_string(dumpSeconds) +
                     "\nfor a in \"$@\"; do case $a in --file=*) printf PGDMP > \"${a#--file=}\";; esac; done\n";
  spit(dir / "bin" / "pg_dump", dump);
  spit(dir / "bin" / "pg_restore", "#!/bin/sh\necho ';     Dumped from database version: 15.5'\n");
  fs::permissions(dir / "bin" / "pg_dump", fs::perms::owner_all);
  fs::permissions(dir / "bin" / "pg_restore", fs::perms::owner_all);
  return dir;
}

TEST_F(Colombo, ToolsGetThePasswordOnlyInTheirEnvironmentAndOneBackupRunsAtATime) {
  TempDir d;
  Config cfg;
  cfg.Dir = d.path / "backups";
  cfg.UploadsDir = d.path / "uploads";
  cfg.Tools = fakeTools(d.path / "tools", 2);
  cfg.Conn = ConnInfo{"127.0.0.1", 5999, "tovrel", "s3cret-Pa55", "tovrel"};
  cfg.Key = "ABCD";
  ::setenv("PGHOST", "elsewhere.example", 1);
  auto svc = Service::New(cfg);
  auto first = std::async(std::launch::async, [&] {
    try {
      svc->Backup("manual");
    } catch (const std::exception&) {
      // Whether the fake dump passes the check is not the point here.
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(svc->GetStatus().running);
  try {
    svc->Backup("manual");
    ADD_FAILURE() << "a second backup started";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(errBackupRunning));
    EXPECT_STREQ(e.what(), "a backup is already running");
  }
  first.get();
  ::unsetenv("PGHOST");
  std::string argv = slurp(d.path / "tools" / "argv"), env = slurp(d.path / "tools" / "env");
  EXPECT_EQ(argv.find("s3cret-Pa55"), std::string::npos) << argv;
  EXPECT_NE(argv.find("--no-password\n--host=127.0.0.1\n--port=5999\n--username=tovrel\n--dbname=tovrel\n"
                      "--format=custom\n--no-owner\n--no-privileges\n--file="),
            std::string::npos)
      << argv;
  EXPECT_NE(env.find("PGPASSWORD=s3cret-Pa55\n"), std::string::npos);
  EXPECT_EQ(env.find("PGHOST"), std::string::npos);
}

}  // namespace
}  // namespace tovrel::localbackup

namespace tovrel::localbackup {
namespace {

TEST_F(Colombo, ScheduleMakesOneScheduledBackupWhenDueAndEndsWithItsContext) {
  TempDir d;
  Config cfg;
  cfg.Dir = d.path / "backups";
  cfg.UploadsDir = d.path / "uploads";
  cfg.Tools = fakeTools(d.path / "tools", 0);
  cfg.Key = "ABCD";
  cfg.WorkFactor = 10;
  const int64_t nine = colombo(2024, 3, 10, 9, 0, 0);
  cfg.Now = [nine] { return nine; };
  auto svc = Service::New(cfg);
  std::stop_source stop;
  std::thread run([&] { svc->Run(stop.get_token(), std::chrono::milliseconds(10), std::chrono::milliseconds(20)); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (svc->List().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several more rounds: none is due
  stop.request_stop();
  auto stopAsked = std::chrono::steady_clock::now();
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, std::chrono::seconds(2));
  auto list = svc->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "scheduled");
  EXPECT_EQ(list[0].name, "tovrel-backup-hotel-20240310-090000.tovrelbak");
}

}  // namespace
}  // namespace tovrel::localbackup

namespace tovrel::localbackup {
namespace {

TEST(PGToolsCheck, BothToolsMustAnswer) {
  EXPECT_NO_THROW(PGTools(realTools()).Check());
  TempDir d;
  fs::create_directories(d.path / "bin");
  spit(d.path / "bin" / "pg_dump", "#!/bin/sh\necho 'pg_dump (PostgreSQL) 15.5'\n");
  spit(d.path / "bin" / "pg_restore", "#!/bin/sh\necho 'cannot run' >&2\nexit 3\n");
  fs::permissions(d.path / "bin" / "pg_dump", fs::perms::owner_all);
  fs::permissions(d.path / "bin" / "pg_restore", fs::perms::owner_all);
  try {
    PGTools(d.path).Check();
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "pg_restore: exit status 3: cannot run");
  }
}

}  // namespace
}  // namespace tovrel::localbackup
