/*
 * Keeps an installation's settings record in config.json and adapts its ports and database
 * password to the machine it starts on. loadOrCreateConfig either makes a record with fresh
 * secrets or parses and checks the existing text; the port and password helpers then change that
 * same in-memory record and save it whole. Saving goes through encode, which writes just the
 * members it knows, so a new field needs a line both there and in parseConfig or it is lost at the
 * next save. Failures to read, parse or save are rethrown with a prefix that names the step.
 */
#include "desktop/install_config.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/error.h"
#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "db/db.h"

namespace tovrel::desktop {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// The ordered JSON type keeps insertion order, so the order of these assignments is the order in
// the file. An empty mode and a false legacy_password are left out, and parseConfig turns their
// absence back into the same defaults.
std::string installConfig::encode() const {
  ojson j;
  j["version"] = version;
  if (!mode.empty()) j["mode"] = mode;
  j["jwt_secret"] = jwt_secret;
  ojson d;
  d["user"] = db.user;
  d["password"] = db.password;
  d["port"] = db.port;
  if (db.legacy_password) d["legacy_password"] = true;
  j["db"] = d;
  j["http_port"] = http_port;
  j["backup_key"] = backup_key;
  return j.dump(2) + "\n";
}

void installConfig::save(const fs::path& dataDir) const {
  try {
    writeFileAtomic(dataDir / "config.json", encode(), 0600, ".config-", ".json");
  } catch (const std::exception& e) {
    throw wrap("save config.json", e);
  }
}

// Base64 carries 6 bits per character, so 64 bytes give 86 characters and 32 bytes give 43.
std::string randomSecret(size_t n) {
  try {
    return base64Url(randomBytes(n));
  } catch (const std::exception& e) {
    throw wrap("generate secret", e);
  }
}

// A hyphen goes in before characters 5, 10, 15, 20 and 25, counted from 0, so 30 drawn characters
// make a key 35 long.
std::string newBackupKey() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  // sizeof counts the closing zero byte, hence the minus one. The assertion ties the alphabet to
  // the literal 31 given to randomIndex below.
  static_assert(sizeof kAlphabet - 1 == 31);
  std::string key;
  for (int i = 0; i < 30; ++i) {
    if (i && i % 5 == 0) key += '-';
    key += kAlphabet[randomIndex(31)];
  }
  return key;
}

namespace {

// Reads one member with the type the file must have; a wrong type is damage.
template <typename T>
void member(const nlohmann::json& obj, const char* name, T& out) {
  auto it = obj.find(name);
  // An absent or null member leaves out as it was, so the struct's default stands.
  if (it == obj.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw Error(std::string("json: cannot read ") + name + " as text");
    out = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) throw Error(std::string("json: cannot read ") + name + " as bool");
    out = it->template get<bool>();
  } else {
    // A number written as 5432.0 is floating point to the parser and is refused here.
    if (!it->is_number_integer()) throw Error(std::string("json: cannot read ") + name + " as integer");
    out = it->template get<int>();
  }
}

installConfig parseConfig(const std::string& text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    throw Error(std::string("config.json is damaged: ") + e.what());
  }
  installConfig c;
  // The type errors thrown inside carry no file name; the catch adds the prefix once for all of
  // them.
  try {
    if (!j.is_object()) throw Error("json: the file is not an object");
    member(j, "version", c.version);
    member(j, "mode", c.mode);
    member(j, "jwt_secret", c.jwt_secret);
    member(j, "http_port", c.http_port);
    member(j, "backup_key", c.backup_key);
    if (auto it = j.find("db"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) throw Error("json: cannot read db as an object");
      member(*it, "user", c.db.user);
      member(*it, "password", c.db.password);
      member(*it, "port", c.db.port);
      member(*it, "legacy_password", c.db.legacy_password);
    }
  } catch (const Error& e) {
    throw Error(std::string("config.json is damaged: ") + e.what());
  }
  return c;
}

}  // namespace

installConfig loadOrCreateConfig(const fs::path& dataDir) {
  std::optional<std::string> text;
  try {
    text = readFileIfExists(dataDir / "config.json");
  } catch (const std::exception& e) {
    throw wrap("read config.json", e);
  }
  if (!text) {
    installConfig c;
    c.version = 1;
    c.jwt_secret = randomSecret(64);
    c.db.password = randomSecret(32);
    c.backup_key = newBackupKey();
    c.db.user = "tovrel";
    c.db.port = kDefaultDbPort;
    c.http_port = kDefaultHttpPort;
    std::error_code ec;
    // A cluster made before this file existed still has the legacy password.
    c.db.legacy_password = fs::exists(dataDir / "db" / "PG_VERSION", ec);
    c.save(dataDir);
    return c;
  }
  installConfig c = parseConfig(*text);
  // Checked before the backup key is filled in, so a file without its secrets is rejected with its
  // text unchanged.
  if (c.jwt_secret.empty() || c.db.password.empty()) throw Error("config.json is missing its secrets");
  if (c.backup_key.empty()) {
    // Saved at once, so that the next start reads this key instead of making another.
    c.backup_key = newBackupKey();
    c.save(dataDir);
  }
  return c;
}

// The launcher asks for the mode before it loads the whole record, so errors are swallowed here
// and a damaged file is reported later by loadOrCreateConfig.
std::string savedMode(const fs::path& dataDir) {
  try {
    auto text = readFileIfExists(dataDir / "config.json");
    if (!text) return {};
    auto j = nlohmann::json::parse(*text);
    auto it = j.find("mode");
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  } catch (...) {
  }
  return {};
}

static bool canListen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // With SO_REUSEADDR, old connections lingering in TIME_WAIT do not make a port look busy.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

int freePort(int first) {
  for (int p = first; p <= first + 20 && p <= 65535; ++p) {
    // Port 0 is passed over because bind would accept it and choose an arbitrary port.
    if (p >= 1 && canListen(p)) return p;
  }
  throw Error("ports " + std::to_string(first) + "\xE2\x80\x93" + std::to_string(first + 20) + " are all in use");
}

void movePortIfBusy(installConfig& cfg, const fs::path& dataDir, int& port, std::string_view label) {
  int free = freePort(port);
  if (free == port) return;
  log::printf("🔌 Port {} ({}) is in use by another program; using {}", port, label, free);
  // port refers to a member of cfg, so this assignment is what puts the new number into the saved
  // file.
  port = free;
  cfg.save(dataDir);
}

std::string legacyDbPassword() {
  const char* v = std::getenv("TOVREL_LEGACY_DB_PASSWORD");
  return (v && *v) ? v : "tovrel";
}

void rotateDBPassword(const std::string& legacyUrl, installConfig& cfg, const fs::path& dataDir) {
  static const std::regex kPassword("^[A-Za-z0-9_-]{16,}$");
  static const std::regex kUser("^[a-z_][a-z0-9_]{0,62}$");
  // Both values are checked before any connection is made. A password from randomSecret(32) fits
  // the pattern, and the user pattern allows 63 characters, the PostgreSQL limit for names.
  if (!std::regex_match(cfg.db.password, kPassword) || !std::regex_match(cfg.db.user, kUser))
    throw Error("config.json: unexpected database credentials");
  std::unique_ptr<db::Conn> conn;
  try {
    conn = db::Conn::open(legacyUrl);
    // The server only ever sees the verifier, never the password itself.
    char* verifier = PQencryptPasswordConn(conn->raw(), cfg.db.password.c_str(), cfg.db.user.c_str(),
                                           "scram-sha-256");
    if (!verifier) throw Error(PQerrorMessage(conn->raw()));
    // Copied so that libpq's buffer can be released before execScript has a chance to throw.
    std::string v(verifier);
    PQfreemem(verifier);
    conn->execScript("ALTER ROLE " + db::quoteIdent(cfg.db.user) + " PASSWORD " + db::quoteLiteral(v));
  } catch (const std::exception& e) {
    throw wrap("rotate database password", e);
  }
  // Reached only after ALTER ROLE succeeded; on an error the flag stays set and the next start
  // connects with the legacy password again.
  cfg.db.legacy_password = false;
  cfg.save(dataDir);
}

}  // namespace tovrel::desktop
