/*
 * Builds and unpacks a backup file: a ZIP holding a readable manifest.json and data.age, an
 * encrypted TAR with the manifest again, db.dump and the uploads. writeArchive first runs writeTar
 * dry to learn the TAR's size, since the ZIP header needs the size of data.age, then streams
 * TarOut through AgeWriter into the ZIP. unpack runs the other way, from the ZIP through AgeReader
 * and TarIn into the caller's EntrySink. The sink receives files before the last checks have run,
 * so they count only once unpack has returned.
 */
#include "localbackup/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/strings.h"
#include "localbackup/age.h"

namespace tovrel::localbackup {

namespace fs = std::filesystem;

const Sentinel errDamaged{"the backup file is damaged or incomplete"};
const Sentinel errWrongKey{"the backup key doesn't open this backup"};
const Sentinel errNewerFormat{"this backup was made by a newer version of Tovrel"};

namespace {

constexpr size_t kManifestLimit = 1u << 20;
constexpr size_t kCopyBuffer = 256 * 1024;

// Passes errDamaged along as the cause, so that unpack can recognise an error that is already of
// this kind and not wrap it twice.
Error damaged(const std::string& detail) {
  return Error(std::string(errDamaged.text) + ": " + detail, ErrorKind::Internal, &errDamaged);
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

std::string archiveReason(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// Hashes db.dump while it is being unpacked, so the file needn't be read again. hex() finishes the
// digest: call it once, after the last update.
class Sha256Stream {
 public:
  Sha256Stream() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256Stream() { EVP_MD_CTX_free(ctx_); }
  void update(const char* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  std::string hex() {
    unsigned char d[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, d, &len);
    return hexLower(std::string(reinterpret_cast<char*>(d), len));
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The TAR inside "data.age": written through libarchive to a callback. Errors of
// the callback are kept and thrown once libarchive has returned.
class TarOut {
 public:
  using Sink = std::function<void(const char*, size_t)>;
  // libarchive keeps the pointer to this object for its callback, so the object must stay where it
  // is while the TAR is open.
  explicit TarOut(Sink sink) : sink_(std::move(sink)), a_(archive_write_new()) {
    // No blocking: every header and data write goes straight to the sink.
    if (archive_write_set_format_pax_restricted(a_.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(a_.get(), 0) != ARCHIVE_OK ||
        archive_write_open(a_.get(), this, nullptr, &TarOut::onWrite, nullptr) != ARCHIVE_OK)
      fail("open tar");
  }
  // size goes into the header ahead of the data, so it must be known exactly: data() fails on more
  // bytes than that, and finishEntry() fills missing ones with zeros.
  void header(const std::string& name, uint64_t size, int64_t mtime) {
    EntryPtr e(archive_entry_new());
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0600);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(e.get(), mtime, 0);
    if (archive_write_header(a_.get(), e.get()) != ARCHIVE_OK) fail("tar header");
  }
  void data(const char* p, size_t n) {
    if (archive_write_data(a_.get(), p, n) != static_cast<la_ssize_t>(n)) fail("tar data");
  }
  void finishEntry() {
    if (archive_write_finish_entry(a_.get()) != ARCHIVE_OK) fail("tar entry");
  }
  // Writes the TAR's end blocks, so it has to come before the last chunk of the age stream is
  // sealed.
  void close() {
    if (archive_write_close(a_.get()) != ARCHIVE_OK) fail("close tar");
  }

 private:
  static la_ssize_t onWrite(archive*, void* self, const void* p, size_t n) {
    auto* t = static_cast<TarOut*>(self);
    // An exception must not pass through libarchive's C code; it is kept in error_, and -1 makes
    // the running call fail so that fail() can rethrow it.
    try {
      t->sink_(static_cast<const char*>(p), n);
      return static_cast<la_ssize_t>(n);
    } catch (...) {
      t->error_ = std::current_exception();
      return -1;
    }
  }
  [[noreturn]] void fail(const char* what) {
    if (error_) std::rethrow_exception(error_);
    throw Error(std::string(what) + ": " + archiveReason(a_.get()));
  }
  Sink sink_;
  ArchivePtr a_;
  std::exception_ptr error_;
};

// Opens an upload for reading without following a link in its last part and
// checks it is still the regular file of the listed size.
int openListedUpload(const UploadFile& f) {
  int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw Error("open upload " + f.rel + ": " + std::strerror(errno));
  struct stat st {};
  // The TAR and ZIP sizes were computed from f.size beforehand, so another size now would spoil
  // them. fstat looks at the opened file itself, not at whatever the path names by then.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != f.size) {
    ::close(fd);
    throw Error("upload " + f.rel + " changed while the backup was made");
  }
  return fd;
}

// Copies exactly size bytes: a file that has grown is cut at its listed size, one that has shrunk
// throws, since the sizes in the headers can't change any more.
void copyFd(int fd, uint64_t size, const std::string& what, const std::function<void(const char*, size_t)>& out) {
  std::string buf(kCopyBuffer, '\0');
  uint64_t left = size;
  while (left > 0) {
    ssize_t n = ::read(fd, buf.data(), std::min<uint64_t>(buf.size(), left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("read " + what + ": " + std::strerror(errno));
    if (n == 0) throw Error(what + " changed while the backup was made");
    out(buf.data(), static_cast<size_t>(n));
    left -= static_cast<uint64_t>(n);
  }
}

// Below this size an entry's TAR header does not depend on its size.
constexpr uint64_t kTarPlainSizeLimit = uint64_t{1} << 33;

// TAR data fills whole 512-byte blocks: 0 stays 0, 1 becomes 512 and 513 becomes 1024.
uint64_t tarPadded(uint64_t n) { return (n + 511) / 512 * 512; }

// Writes the TAR. A dry run reads no file: it writes the headers of entries
// given size 0 and returns the bytes their data will add (each padded to 512),
// which gives the exact size of the real TAR.
uint64_t writeTar(TarOut& tar, const std::string& manifest, const ArchiveInput& in, uint64_t dumpSize, bool dryRun) {
  uint64_t dataBytes = 0;
  // In a dry run an entry is written empty, unless its size changes its header
  // (8 GiB and more): then libarchive pads its data with zeros itself.
  auto headerSize = [&](uint64_t size) -> uint64_t {
    // A plain TAR size field holds eleven octal digits and ends at 8^11 - 1 = 8589934591 bytes;
    // from 2^33 on the header changes, so the dry run must write it with the real size.
    if (!dryRun || size >= kTarPlainSizeLimit) return size;
    dataBytes += tarPadded(size);
    return 0;
  };
  // The manifest goes first because unpack needs its checksum when db.dump has passed. It is
  // written in full in the dry run as well, so the sink counts it and dataBytes leaves it out.
  tar.header("manifest.json", manifest.size(), in.manifest.created_at);
  tar.data(manifest.data(), manifest.size());
  tar.finishEntry();
  tar.header("db.dump", headerSize(dumpSize), in.dumpMtime);
  if (!dryRun) {
    int fd = ::open(in.dump.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("open db.dump: " + std::string(std::strerror(errno)));
    try {
      copyFd(fd, dumpSize, "db.dump", [&](const char* p, size_t n) { tar.data(p, n); });
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  tar.finishEntry();
  for (auto& f : in.uploads) {
    tar.header("uploads/" + f.rel, headerSize(f.size), f.mtime);
    if (!dryRun) {
      int fd = openListedUpload(f);
      try {
        copyFd(fd, f.size, "upload " + f.rel, [&](const char* p, size_t n) { tar.data(p, n); });
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(fd);
    }
    tar.finishEntry();
  }
  tar.close();
  return dataBytes;
}

void zipEntry(archive* z, const char* name, uint64_t size, int64_t mtime) {
  EntryPtr e(archive_entry_new());
  archive_entry_set_pathname(e.get(), name);
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0600);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(e.get(), mtime, 0);
  if (archive_write_header(z, e.get()) != ARCHIVE_OK) throw Error("zip header: " + archiveReason(z));
}

void zipData(archive* z, const char* p, size_t n) {
  if (archive_write_data(z, p, n) != static_cast<la_ssize_t>(n)) throw Error("zip data: " + archiveReason(z));
}

void walkUploads(const fs::path& dir, const std::string& prefix, std::vector<UploadFile>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // Without an uploads folder there is nothing to list; a subfolder that vanishes during the
    // walk is an error.
    if (errno == ENOENT && prefix.empty()) return;
    throw Error("read uploads folder " + dir.string() + ": " + std::strerror(errno));
  }
  // Names are collected and the handle closed before going deeper, so one folder is open at a time
  // whatever the depth.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (auto& n : names) {
    fs::path p = dir / n;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;  // gone since the listing
    if (S_ISDIR(st.st_mode)) {
      walkUploads(p, prefix + n + "/", out);
    } else if (S_ISREG(st.st_mode) && !startsWith(n, ".upload-")) {
      // Names beginning with ".upload-" are passed over. The first value is the path below the
      // uploads folder: "a.jpg" in "rooms" becomes "rooms/a.jpg".
      out.push_back({prefix + n, p, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
    }
    // Symbolic links, devices, sockets and pipes are not the hotel's files.
  }
}

// The reader side: ZIP from the file, opened on its central directory.
ArchivePtr openZip(const fs::path& path) {
  ArchivePtr z(archive_read_new());
  archive_read_support_format_zip_seekable(z.get());
  if (archive_read_open_filename(z.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK)
    throw damaged(archiveReason(z.get()));
  return z;
}

// Moves the reader to the named entry; false when the archive has none.
bool seekZipEntry(archive* z, const char* name) {
  // Only moves forward, so an entry already passed can't be found again with the same reader;
  // unpack opens the ZIP anew for data.age.
  archive_entry* e = nullptr;
  for (;;) {
    int r = archive_read_next_header(z, &e);
    if (r == ARCHIVE_EOF) return false;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw damaged(archiveReason(z));
    if (std::strcmp(archive_entry_pathname(e) ? archive_entry_pathname(e) : "", name) == 0) return true;
  }
}

// Collects a manifest in memory, stopping once it passes 1 MiB so that a huge entry can't use up
// memory. read may return a negative count or throw on its own.
std::string readLimited(const std::function<la_ssize_t(char*, size_t)>& read, const std::string& what) {
  std::string out;
  char buf[16384];
  for (;;) {
    la_ssize_t n = read(buf, sizeof buf);
    if (n < 0) throw damaged(what);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kManifestLimit) throw damaged(what + ": larger than 1 MiB");
  }
}

// The TAR reader pulls decrypted bytes through this.
struct TarIn {
  AgeReader* age;
  // libarchive reads from this buffer after onRead has returned, so it must live as long as the
  // TAR reader.
  std::string buf = std::string(64 * 1024, '\0');
  std::exception_ptr error;
  static la_ssize_t onRead(archive*, void* self, const void** out) {
    auto* t = static_cast<TarIn*>(self);
    try {
      size_t n = t->age->read(t->buf.data(), t->buf.size());
      *out = t->buf.data();
      return static_cast<la_ssize_t>(n);
    } catch (...) {
      t->error = std::current_exception();
      return -1;
    }
  }
};

}  // namespace

// "uploads/a/b.jpg" passes; "/x", "a//b", "a/../b" and "uploads/" don't, so ".." parts can't climb
// out of the folder the name is joined to.
bool cleanEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  for (auto& part : split(name, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Local time with its offset from UTC. An offset of -12600 seconds gives 12600 / 3600 = 3 and 1800
// / 60 = 30, written "-03:30".
std::string rfc3339(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  std::string s = buf;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  char z[32];
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return s + z;
}

std::optional<int64_t> parseRfc3339(std::string_view s) {
  int Y, M, D, h, m, sec, n = 0;
  std::string text(s);
  // n must come to 19, the length of "2024-05-01T12:00:00", which refuses shortened fields such as
  // "2024-5-1T12:00:00".
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &Y, &M, &D, &h, &m, &sec, &n) != 6 || n != 19)
    return std::nullopt;
  size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  }
  long off = 0;
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i + 6 == text.size() && (text[i] == '+' || text[i] == '-') && text[i + 3] == ':') {
    int oh = std::atoi(text.substr(i + 1, 2).c_str()), om = std::atoi(text.substr(i + 4, 2).c_str());
    off = (oh * 3600 + om * 60) * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  struct tm tm {};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  // timegm takes the fields as UTC, so the offset comes off: 12:00:00+02:00 gives 12:00 minus 7200
  // seconds, 10:00 UTC. Fractions of a second have been dropped.
  return static_cast<int64_t>(timegm(&tm)) - off;
}

std::string encodeManifest(const Manifest& m) {
  nlohmann::ordered_json j;
  j["format"] = m.format;
  j["app_version"] = m.app_version;
  j["pg_major"] = m.pg_major;
  j["install_id"] = m.install_id;
  j["hotel_name"] = m.hotel_name;
  j["kind"] = m.kind;
  j["created_at"] = rfc3339(m.created_at);
  j["db_sha256"] = m.db_sha256;
  j["db_bytes"] = m.db_bytes;
  j["uploads"] = m.uploads;
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Missing keys get defaults and unknown ones are ignored, so a manifest with added keys can still
// be read far enough to learn its format. Only created_at is required; a value of the wrong type
// throws.
Manifest decodeManifest(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw Error("not a JSON object");
  Manifest m;
  try {
    m.format = j.value("format", 0);
    m.app_version = j.value("app_version", "");
    m.pg_major = j.value("pg_major", 0);
    m.install_id = j.value("install_id", "");
    m.hotel_name = j.value("hotel_name", "");
    m.kind = j.value("kind", "");
    std::string created = j.value("created_at", "");
    auto t = parseRfc3339(created);
    if (!t) throw Error("created_at is not an RFC 3339 time");
    m.created_at = *t;
    m.db_sha256 = j.value("db_sha256", "");
    m.db_bytes = j.value("db_bytes", int64_t{0});
    m.uploads = j.value("uploads", int64_t{0});
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
  return m;
}

std::vector<UploadFile> listUploads(const fs::path& dir) {
  std::vector<UploadFile> out;
  walkUploads(dir, "", out);
  return out;
}

// in.passphrase is used as it stands, while unpack puts its key through passphraseOf, so it must
// already be in that form. Uploads must still have their listed sizes, or the backup fails.
void writeArchive(int fd, const ArchiveInput& in) {
  const std::string manifest = encodeManifest(in.manifest);
  const uint64_t dumpSize = static_cast<uint64_t>(in.manifest.db_bytes);

  // The ZIP entry is stored, so its size goes into its header: count the TAR first.
  uint64_t tarSize = 0;
  {
    TarOut counter([&](const char*, size_t n) { tarSize += n; });
    // The sink adds header bytes to tarSize during the call, and the result adds the data bytes
    // that were skipped. The right side is evaluated before tarSize is read, so neither is lost.
    // An upload of 1000 bytes adds its header through the sink and 1024 through the result.
    tarSize += writeTar(counter, manifest, in, dumpSize, true);
  }

  ArchivePtr z(archive_write_new());
  if (archive_write_set_format_zip(z.get()) != ARCHIVE_OK ||
      archive_write_set_options(z.get(), "zip:compression=store") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(z.get(), 0) != ARCHIVE_OK ||
      archive_write_open_fd(z.get(), fd) != ARCHIVE_OK)
    throw Error("open zip: " + archiveReason(z.get()));
  zipEntry(z.get(), "manifest.json", manifest.size(), static_cast<int64_t>(::time(nullptr)));
  zipData(z.get(), manifest.data(), manifest.size());
  if (archive_write_finish_entry(z.get()) != ARCHIVE_OK) throw Error("zip entry: " + archiveReason(z.get()));

  // The age header is made before the entry it goes into can be opened.
  std::string pending;
  bool entryOpen = false;
  uint64_t written = 0;
  // AgeWriter sends its header from the constructor, yet the entry's size comes from sizeFor,
  // which needs the constructed writer. Until the entry is open, bytes wait in pending.
  AgeWriter age(in.passphrase, [&](const char* p, size_t n) {
    written += n;
    if (!entryOpen) pending.append(p, n);
    else zipData(z.get(), p, n);
  }, in.workFactor);
  const uint64_t ageSize = age.sizeFor(tarSize);
  zipEntry(z.get(), "data.age", ageSize, in.manifest.created_at);
  entryOpen = true;
  zipData(z.get(), pending.data(), pending.size());
  pending.clear();
  pending.shrink_to_fit();

  TarOut tar([&](const char* p, size_t n) { age.write(p, n); });
  writeTar(tar, manifest, in, dumpSize, false);
  // writeTar has closed the TAR by now; its end blocks may still sit in the writer's buffer and go
  // out with the last chunk here.
  age.close();
  if (written != ageSize) throw Error("data.age came out at " + std::to_string(written) + " bytes, not " +
                                      std::to_string(ageSize));
  if (archive_write_finish_entry(z.get()) != ARCHIVE_OK || archive_write_close(z.get()) != ARCHIVE_OK)
    throw Error("close zip: " + archiveReason(z.get()));
}

// Needs no key, so the result is only a label until unpack has compared it with the manifest
// inside the encryption.
Manifest ReadManifest(const fs::path& path) {
  ArchivePtr z = openZip(path);
  if (!seekZipEntry(z.get(), "manifest.json")) throw damaged("no manifest");
  std::string text = readLimited(
      [&](char* p, size_t n) { return archive_read_data(z.get(), p, n); }, "manifest");
  Manifest m;
  try {
    m = decodeManifest(text);
  } catch (const Error& e) {
    throw damaged(std::string("manifest: ") + e.what());
  }
  // Formats below 2 are accepted. As unpack calls this first, a newer one is refused before scrypt
  // runs.
  if (m.format >= 2) throw NewerFormat(m);
  return m;
}

Manifest unpack(const fs::path& path, const std::string& key, EntrySink& sink, int maxWorkFactor) {
  const Manifest outer = ReadManifest(path);
  const std::string pass = passphraseOf(key);
  ArchivePtr z = openZip(path);
  if (!seekZipEntry(z.get(), "data.age")) throw damaged("no data");

  auto source = [&](char* p, size_t n) -> size_t {
    la_ssize_t r = archive_read_data(z.get(), p, n);
    if (r < 0) throw damaged(archiveReason(z.get()));
    return static_cast<size_t>(r);
  };
  std::unique_ptr<AgeReader> age;
  try {
    age = std::make_unique<AgeReader>(pass, source, maxWorkFactor);
  } catch (const Error& e) {
    if (e.is(errAgeWrongPassphrase)) throw Error(errWrongKey);
    // source has already wrapped its own failure; what remains is a malformed or unsupported age
    // header.
    if (e.is(errDamaged)) throw;
    throw damaged(e.what());
  }

  TarIn feed{age.get()};
  // Declared after feed and age so that it is destroyed first, as it reads through them.
  ArchivePtr t(archive_read_new());
  archive_read_support_format_tar(t.get());
  // Prefers the exception kept by TarIn, since libarchive itself only knows that the callback
  // failed.
  auto tarFailure = [&]() -> Error {
    if (feed.error) {
      try {
        std::rethrow_exception(feed.error);
      } catch (const Error& e) {
        if (e.is(errDamaged)) return e;
        return damaged(e.what());
      } catch (const std::exception& e) {
        return damaged(e.what());
      }
    }
    return damaged(archiveReason(t.get()));
  };
  if (archive_read_open(t.get(), &feed, nullptr, &TarIn::onRead, nullptr) != ARCHIVE_OK) throw tarFailure();

  std::optional<Manifest> inner;
  bool haveDump = false;
  std::string buf(kCopyBuffer, '\0');
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(t.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) throw tarFailure();
    const std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
    // Only plain files with clean relative names: no links, devices or folders,
    // nothing that could land outside the folder it is unpacked into.
    if (!cleanEntryName(name) || archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) ||
        archive_entry_symlink(e))
      throw damaged("bad entry " + quote(name));
    auto readChunk = [&](char* p, size_t n) -> la_ssize_t {
      la_ssize_t k = archive_read_data(t.get(), p, n);
      if (k < 0) throw tarFailure();
      return k;
    };
    if (name == "manifest.json") {
      std::string text = readLimited(readChunk, "inner manifest");
      try {
        inner = decodeManifest(text);
      } catch (const Error& err) {
        throw damaged(std::string("inner manifest: ") + err.what());
      }
    } else if (name == "db.dump") {
      Sha256Stream sha;
      sink.open(name, archive_entry_size(e), archive_entry_mtime(e));
      for (;;) {
        la_ssize_t n = readChunk(buf.data(), buf.size());
        if (n == 0) break;
        sha.update(buf.data(), static_cast<size_t>(n));
        sink.write(buf.data(), static_cast<size_t>(n));
      }
      sink.close();
      // Also fails when db.dump comes before the manifest, as there is then no checksum to
      // compare. The sink already has the whole file at this point.
      if (!inner || sha.hex() != inner->db_sha256) throw damaged("database checksum mismatch");
      haveDump = true;
    } else if (startsWith(name, "uploads/")) {
      // Uploads have no checksum of their own; the tags of the age chunks cover them.
      sink.open(name, archive_entry_size(e), archive_entry_mtime(e));
      for (;;) {
        la_ssize_t n = readChunk(buf.data(), buf.size());
        if (n == 0) break;
        sink.write(buf.data(), static_cast<size_t>(n));
      }
      sink.close();
    } else {
      if (archive_read_data_skip(t.get()) != ARCHIVE_OK) throw tarFailure();
    }
  }
  // The TAR's end blocks may come before the age stream's end: read it to the
  // end so that its last chunk is authenticated too.
  char rest[4096];
  try {
    while (age->read(rest, sizeof rest) > 0) {
    }
  } catch (const Error& e) {
    throw damaged(e.what());
  }
  if (!inner || !haveDump) throw damaged("incomplete");
  // The outer manifest can be changed without the key, so it must agree with the inner one on
  // these three fields.
  if (inner->install_id != outer.install_id || inner->created_at != outer.created_at ||
      inner->db_sha256 != outer.db_sha256)
    throw damaged("label doesn't match contents");
  return *inner;
}

}  // namespace tovrel::localbackup
