// "config.json" of the data folder: this installation's secrets, ports and mode.
// Created once, read at every start, written atomically. Not thread-safe: the
// launcher reads and changes it from its start-up thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovrel::desktop {

struct dbConfig {
  std::string user;
  std::string password;
  int port = 0;
  bool legacy_password = false;
};

struct installConfig {
  int version = 0;
  std::string mode;
  std::string jwt_secret;
  dbConfig db;
  int http_port = 0;
  std::string backup_key;

  // Writes the record to dataDir/config.json atomically (".config-*.json" temp
  // file, mode 0600). Throws Error("save config.json: ...").
  void save(const std::filesystem::path& dataDir) const;
  // The file's text: two-space indentation, members in their fixed order, final line feed.
  std::string encode() const;
};

constexpr int kDefaultDbPort = 54329;
constexpr int kDefaultHttpPort = 8787;

// Reads config.json, or creates it with new secrets. Throws Error with the texts
// "read config.json: ...", "config.json is damaged: ...", "config.json is missing its secrets".
installConfig loadOrCreateConfig(const std::filesystem::path& dataDir);

// The "mode" member alone; "" when the file is missing, unreadable or not JSON.
std::string savedMode(const std::filesystem::path& dataDir);

// n random bytes in URL-safe Base64 without padding. Throws Error("generate secret: ...").
std::string randomSecret(size_t n);
// 30 characters of A-Z (no I, L, O) and 2-9 in six hyphenated groups of five.
std::string newBackupKey();

// The first port from `first` to first+20 (not past 65535) that 127.0.0.1 can listen
// on. Throws Error("ports %d–%d are all in use").
int freePort(int first);

// Moves `port` (a member of cfg) to a free one when busy, logs the move and saves.
void movePortIfBusy(installConfig& cfg, const std::filesystem::path& dataDir, int& port, std::string_view label);

// The fixed password of early clusters; a setting (TOVREL_LEGACY_DB_PASSWORD).
std::string legacyDbPassword();

// Replaces the legacy database password by cfg.db.password, then clears the flag
// and saves. legacyUrl connects with the legacy password. The new password reaches
// the server only as a SCRAM verifier, so it can never appear in a server log.
void rotateDBPassword(const std::string& legacyUrl, installConfig& cfg, const std::filesystem::path& dataDir);

}  // namespace tovrel::desktop
