// The ".tovrelbak" archive: a ZIP of two stored entries, "manifest.json" and
// "data.age"; the second is an age stream over a TAR of the manifest, the
// database dump and the uploaded files. Written and read as streams: only the
// manifest is ever held in memory. Functions are independent and thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tovrel::localbackup {

extern const Sentinel errDamaged;     // "the backup file is damaged or incomplete"
extern const Sentinel errWrongKey;    // "the backup key doesn't open this backup"
extern const Sentinel errNewerFormat; // "this backup was made by a newer version of Tovrel"

struct Manifest {
  int format = 1;
  std::string app_version;
  int pg_major = 0;
  std::string install_id;
  std::string hotel_name;
  std::string kind;
  int64_t created_at = 0;  // Unix seconds
  std::string db_sha256;
  int64_t db_bytes = 0;
  int64_t uploads = 0;
};

// The manifest as written: JSON indented by two spaces, members in order;
// "created_at" as RFC 3339 in the computer's zone.
std::string encodeManifest(const Manifest& m);
// Throws Error with the reason.
Manifest decodeManifest(std::string_view text);

// RFC 3339 with the computer's offset ("2024-01-31T03:00:12+05:30"), and back.
std::string rfc3339(int64_t unixSeconds);
std::optional<int64_t> parseRfc3339(std::string_view text);

// One regular file of the uploads folder.
struct UploadFile {
  std::string rel;  // "guests/a.jpg"
  std::filesystem::path path;
  uint64_t size = 0;
  int64_t mtime = 0;
};

// Every regular file under dir in lexical walk order, leaving out names that
// start ".upload-" (uploads in progress). Symbolic links are neither followed
// nor archived. A missing folder has no files.
std::vector<UploadFile> listUploads(const std::filesystem::path& dir);

struct ArchiveInput {
  Manifest manifest;  // complete: checksum, sizes and count filled in
  std::filesystem::path dump;
  int64_t dumpMtime = 0;
  std::vector<UploadFile> uploads;
  std::string passphrase;
  int workFactor = 15;
};

// Writes the whole archive to fd (left open, not synced). Throws Error.
void writeArchive(int fd, const ArchiveInput& in);

// Receives the entries unpack passes on: "db.dump" and "uploads/...". Names are
// already checked to be clean relative paths.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void open(const std::string& name, int64_t size, int64_t mtime) = 0;
  virtual void write(const char* p, size_t n) = 0;
  virtual void close() = 0;
};

// The outer manifest. Errors wrap errDamaged; a format of 2 or more is returned
// with errNewerFormat (thrown as NewerFormat carrying the manifest).
Manifest ReadManifest(const std::filesystem::path& path);

struct NewerFormat : Error {
  NewerFormat(Manifest m) : Error(errNewerFormat), manifest(std::move(m)) {}
  Manifest manifest;
};

// Decrypts and reads the archive, passing entries to sink; returns the inner
// manifest. Throws Error(errWrongKey), or errors wrapping errDamaged.
Manifest unpack(const std::filesystem::path& path, const std::string& key, EntrySink& sink,
                int maxWorkFactor = 18);

// True for "a/b.jpg"; false for "", "/a", "a//b", "./a", "a/..", "a/".
bool cleanEntryName(std::string_view name);

}  // namespace tovrel::localbackup
