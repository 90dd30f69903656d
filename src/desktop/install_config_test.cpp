/*
 * Checks the settings record and the port search against real files and real loopback sockets.
 * Each settings test works in its own temporary folder, calls the public functions and then reads
 * config.json back, so both the returned record and the stored text are covered. The port tests
 * occupy ports first and then look at what freePort returns or throws. No database server is
 * needed, because the rotation test stops at the credential check.
 */
#include "desktop/install_config.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/error.h"
#include "base/files.h"

namespace tovrel::desktop {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a string literal.
    char t[] = "/tmp/tovrel-cfg-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::string read(const fs::path& p) { return *readFileIfExists(p); }

TEST(InstallConfig, FreshFolderGetsDefaultsAndSecrets) {
  TempDir d;
  installConfig c = loadOrCreateConfig(d.path);
  EXPECT_EQ(c.version, 1);
  EXPECT_EQ(c.db.user, "tovrel");
  EXPECT_EQ(c.db.port, 54329);
  EXPECT_EQ(c.http_port, 8787);
  // 64 and 32 random bytes in unpadded Base64: 512 bits need 86 characters of 6 bits, 256 bits
  // need 43.
  EXPECT_EQ(c.jwt_secret.size(), 86u);
  EXPECT_EQ(c.db.password.size(), 43u);
  EXPECT_TRUE(std::regex_match(c.backup_key, std::regex("^([A-HJKMNP-Z2-9]{5}-){5}[A-HJKMNP-Z2-9]{5}$")))
      << c.backup_key;
  // The folder holds no db/PG_VERSION, so there is no older cluster to take a password from.
  EXPECT_FALSE(c.db.legacy_password);

  std::string text = read(d.path / "config.json");
  // Exact member order, two-space indentation, one final line feed; no mode, no legacy flag.
  std::string expected = "{\n  \"version\": 1,\n  \"jwt_secret\": \"" + c.jwt_secret +
                         "\",\n  \"db\": {\n    \"user\": \"tovrel\",\n    \"password\": \"" + c.db.password +
                         "\",\n    \"port\": 54329\n  },\n  \"http_port\": 8787,\n  \"backup_key\": \"" +
                         c.backup_key + "\"\n}\n";
  EXPECT_EQ(text, expected);
  struct stat st;
  ASSERT_EQ(::stat((d.path / "config.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Loading again returns the same secrets; nothing is replaced.
  installConfig again = loadOrCreateConfig(d.path);
  EXPECT_EQ(again.jwt_secret, c.jwt_secret);
  EXPECT_EQ(again.db.password, c.db.password);
  EXPECT_EQ(again.backup_key, c.backup_key);
  EXPECT_EQ(read(d.path / "config.json"), expected);
}

// The mere presence of db/PG_VERSION sets the flag; its content is not read.
TEST(InstallConfig, ExistingClusterMarksLegacyPassword) {
  TempDir d;
  makeDirs(d.path / "db");
  writeFileAtomic(d.path / "db" / "PG_VERSION", "15\n");
  installConfig c = loadOrCreateConfig(d.path);
  EXPECT_TRUE(c.db.legacy_password);
  EXPECT_NE(read(d.path / "config.json").find("\"legacy_password\": true"), std::string::npos);
}

// The first two texts fail while being parsed: one is cut off, the other has text where the port
// must be an integer. The last two parse well and fail at the check for empty secrets, since a
// missing password keeps its empty default.
TEST(InstallConfig, DamagedAndIncompleteFiles) {
  struct Case {
    const char* name;
    const char* text;
    const char* errorStart;
  } cases[] = {
      {"not json", "{\"version\": 1,", "config.json is damaged: "},
      {"wrong type", R"({"version":1,"jwt_secret":"a","db":{"password":"b","port":"x"}})", "config.json is damaged: "},
      {"empty jwt", R"({"version":1,"jwt_secret":"","db":{"user":"u","password":"p","port":1}})",
       "config.json is missing its secrets"},
      {"no db password", R"({"version":1,"jwt_secret":"s","db":{"user":"u","port":1}})",
       "config.json is missing its secrets"},
  };
  for (auto& c : cases) {
    TempDir d;
    // None of these texts has a backup key, so the comparison at the end also shows that a
    // rejected file does not get one added.
    writeFileAtomic(d.path / "config.json", c.text);
    try {
      loadOrCreateConfig(d.path);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      // rfind with position 0 can match only at the start, which makes this a prefix test. What
      // follows the prefix may be the JSON library's own wording.
      EXPECT_EQ(std::string(e.what()).rfind(c.errorStart, 0), 0u) << c.name << ": " << e.what();
    }
    // A damaged file is never repaired or replaced.
    EXPECT_EQ(read(d.path / "config.json"), c.text) << c.name;
  }
}

TEST(InstallConfig, MissingBackupKeyIsAddedAndOthersKept) {
  TempDir d;
  writeFileAtomic(d.path / "config.json",
                  R"({"version":1,"mode":"","jwt_secret":"J","db":{"user":"u","password":"P","port":6000},"http_port":7000})");
  installConfig c = loadOrCreateConfig(d.path);
  // 30 characters plus five hyphens.
  EXPECT_EQ(c.backup_key.size(), 35u);
  auto j = nlohmann::json::parse(read(d.path / "config.json"));
  EXPECT_EQ(j["backup_key"], c.backup_key);
  EXPECT_EQ(j["jwt_secret"], "J");
  EXPECT_EQ(j["db"]["password"], "P");
  EXPECT_EQ(j["db"]["port"], 6000);
  EXPECT_EQ(j["http_port"], 7000);
  // The input had an empty mode, and encode leaves an empty one out when the added key is saved.
  EXPECT_FALSE(j.contains("mode"));
}

// Covers a missing file, text that is not JSON, and a record without secrets, which
// loadOrCreateConfig would reject but savedMode accepts.
TEST(InstallConfig, SavedModeReadsOnlyTheMode) {
  TempDir d;
  EXPECT_EQ(savedMode(d.path), "");
  writeFileAtomic(d.path / "config.json", "garbage");
  EXPECT_EQ(savedMode(d.path), "");
  writeFileAtomic(d.path / "config.json", R"({"mode":"client"})");
  EXPECT_EQ(savedMode(d.path), "client");
}

TEST(InstallConfig, SaveLeavesNoTempFiles) {
  TempDir d;
  installConfig c = loadOrCreateConfig(d.path);
  c.http_port = 9999;
  c.save(d.path);
  // Counts everything in the folder: config.json must be the only entry after two saves, so a
  // leftover temporary file would raise the count.
  int files = 0;
  for (auto& e : fs::directory_iterator(d.path)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(loadOrCreateConfig(d.path).http_port, 9999);
}

// One rule is broken per case: a password under 16 characters, a quote in the password, a capital
// in the user name, and a digit at its start.
TEST(InstallConfig, LegacyRotationRefusesOddCredentials) {
  TempDir d;
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {{"tovrel", "short"}, {"tovrel", "abcdefghijklmnop'q"}, {"Tovrel", "abcdefghijklmnopq"},
               {"1x", "abcdefghijklmnopq"}};
  for (auto& c : cases) {
    installConfig cfg;
    cfg.db.user = c.user;
    cfg.db.password = c.password;
    cfg.db.legacy_password = true;
    try {
      // The address is not contacted, as the check comes first. A connection attempt would fail
      // with the "rotate database password" prefix and break the comparison below.
      rotateDBPassword("postgres://x@127.0.0.1:1/none", cfg, d.path);
      ADD_FAILURE() << c.user << " " << c.password;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "config.json: unexpected database credentials");
    }
    EXPECT_TRUE(cfg.db.legacy_password);
  }
}

// Holds listening sockets on a range of loopback ports for the test's lifetime.
struct BusyPorts {
  // Both ends are included, so 54329 to 54349 means 21 ports.
  explicit BusyPorts(int first, int last) {
    for (int p = first; p <= last; ++p) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(p));
      // Only sockets that really listen are kept, so the destructor does not close a descriptor
      // twice.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) fds.push_back(fd);
      else ::close(fd);  // already taken by someone else: busy all the same
    }
  }
  ~BusyPorts() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

TEST(FreePort, SkipsBusyPortsAndReportsAFullRange) {
  {
    // freePort tries first to first + 20, so this occupies its whole range. The block ends the
    // hold before the smaller one below begins.
    BusyPorts busy(54329, 54349);
    try {
      freePort(54329);
      FAIL();
    } catch (const Error& e) {
      // The literal is split because a hex escape takes in every hex digit after it, and the 5 of
      // 54349 would become part of \x93.
      EXPECT_STREQ(e.what(), "ports 54329\xE2\x80\x93" "54349 are all in use");
    }
  }
  BusyPorts busy(54329, 54331);
  int p = freePort(54329);
  // A range and not an exact port, since other programs on the machine may hold 54332 or later
  // ones.
  EXPECT_GE(p, 54332);
  EXPECT_LE(p, 54349);
}

// Six ports are tried, 65530 to 65535, yet the message still names first + 20, which is 65550.
TEST(FreePort, StopsAt65535) {
  BusyPorts busy(65530, 65535);
  try {
    freePort(65530);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "ports 65530\xE2\x80\x93" "65550 are all in use");
  }
}

TEST(FreePort, MovePortIfBusySavesTheNewPort) {
  TempDir d;
  installConfig c = loadOrCreateConfig(d.path);
  BusyPorts busy(54329, 54329);
  // The port is passed as a reference into c, so the move shows in c and in the file that is
  // loaded again below.
  movePortIfBusy(c, d.path, c.db.port, "database");
  EXPECT_NE(c.db.port, 54329);
  EXPECT_EQ(loadOrCreateConfig(d.path).db.port, c.db.port);
}

}  // namespace
}  // namespace tovrel::desktop
