// The archive format on its own: the age stream (also against the age tool),
// the ZIP and TAR layers, and every way a damaged or hostile archive is refused.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/random.h"
#include "localbackup/age.h"
#include "localbackup/archive.h"

namespace tovrel::localbackup {
namespace {

namespace fs = std::filesystem;

// A fresh folder under /tmp for one test, removed with its contents when the test ends. The
// destructor uses the error_code form of remove_all, so a failed cleanup can't throw out of a
// destructor.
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

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Encrypts in memory and collects what the writer emits. The default work factor of 10 keeps
// scrypt cheap, and the tests that edit the header rely on it when they search for " 10\n".
std::string ageEncrypt(const std::string& pass, const std::string& plain, int wf = 10) {
  std::string out;
  AgeWriter w(pass, [&](const char* p, size_t n) { out.append(p, n); }, wf);
  // Uneven writes cross chunk borders at odd places.
  for (size_t i = 0; i < plain.size(); i += 7001) w.write(plain.data() + i, std::min<size_t>(7001, plain.size() - i));
  w.close();
  // Checked on every call, so each test that encrypts through here also checks that the predicted
  // size equals the bytes written.
  EXPECT_EQ(out.size(), w.sizeFor(plain.size()));
  return out;
}

// Decrypts from memory. The source callback hands out at most what is left and returns 0 at the
// end of the ciphertext, which is how the reader notices a cut file.
std::string ageDecrypt(const std::string& pass, const std::string& cipher, int maxWf = 18) {
  size_t pos = 0;
  AgeReader r(pass, [&](char* p, size_t n) {
    size_t k = std::min(n, cipher.size() - pos);
    std::memcpy(p, cipher.data() + pos, k);
    pos += k;
    return k;
  }, maxWf);
  std::string out;
  char buf[10000];
  while (size_t n = r.read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

// The payload is sealed in chunks of 65536 bytes, so the sizes cover an empty text, one byte, one
// less than a chunk, exactly one, one more, and three full chunks with 5 bytes over.
TEST(Age, RoundTripAcrossChunkBorders) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3 * 65536 + 5}}) {
    std::string plain = randomBytes(size);
    std::string c = ageEncrypt("PASS", plain);
    EXPECT_EQ(ageDecrypt("PASS", c), plain) << size;
  }
}

TEST(Age, DamageIsRefused) {
  std::string plain = randomBytes(200000);
  std::string c = ageEncrypt("PASS", plain);
  // The inner catch checks the kind of error and rethrows, so that EXPECT_THROW still sees it. A
  // wrong passphrase has to be told apart from damage.
  EXPECT_THROW(
      {
        try {
          ageDecrypt("OTHER", c);
        } catch (const Error& e) {
          EXPECT_TRUE(e.is(errAgeWrongPassphrase));
          throw;
        }
      },
      Error);
  // The MAC line is "--- ", 43 base64 characters and a newline, so 48 past the newline before it
  // is the last byte of the header. The flip 70000 bytes further on lands in the second chunk,
  // past the 16-byte nonce and the first chunk with its tag.
  size_t headerEnd = c.find("\n---") + 48;
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"a flipped payload byte", [&] { auto d = c; d[headerEnd + 70000] ^= 1; return d; }()},
      {"cut at a chunk border", c.substr(0, c.size() - (200000 - 3 * 65536) - 16)},
      {"cut inside a chunk", c.substr(0, c.size() - 100)},
      {"a changed header", [&] { auto d = c; d[d.find("scrypt ") + 8] ^= 1; return d; }()},
      {"no MAC line", c.substr(0, c.find("\n---") + 1)},
  };
  // The cut at a chunk border drops exactly the last chunk: 200000 - 196608 = 3392 bytes and its
  // 16-byte tag. The three chunks left are each intact, so only the missing mark of a final chunk
  // gives the cut away.
  for (auto& k : cases) EXPECT_THROW(ageDecrypt("PASS", k.data), Error) << k.what;
}

TEST(Age, WorkFactorAboveTheLimitIsRefusedBeforeScrypt) {
  std::string c = ageEncrypt("PASS", "hello");
  size_t at = c.find(" 10\n");
  ASSERT_NE(at, std::string::npos);
  // The replacement is as long as the original, so just the number changes. The edit also spoils
  // the header's MAC; the exact text expected below shows that the limit was what refused it,
  // before any key was derived. At 22, scrypt would need about 4 GiB.
  c.replace(at, 4, " 22\n");
  try {
    ageDecrypt("PASS", c);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "scrypt work factor 22 is above the accepted 18");
  }
}

TEST(Age, PassphraseNormalisation) {
  // Spaces, tabs, line ends and hyphens are dropped and letters put in upper case, so a key can be
  // typed in any grouping. Input made of separators alone counts as empty and is refused.
  EXPECT_EQ(passphraseOf(" abcd-EFGH-\t2345\r\n"), "ABCDEFGH2345");
  for (const char* empty : {"", " - \t\n"}) {
    try {
      passphraseOf(empty);
      FAIL();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "passphrase can't be empty");
    }
  }
}

// Runs the age tool with a pseudo-terminal as its terminal and answers each
// passphrase prompt; returns its exit code and what it wrote to the terminal.
std::pair<int, std::string> runAgeWithPty(std::vector<std::string> args, const std::string& pass) {
  // The tool asks for passphrases on its terminal, not on standard input, so a pipe wouldn't do.
  // forkpty makes the new terminal the child's controlling one.
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached only if execvp fails, for example when age isn't installed; the test then sees exit
    // code 127. _exit keeps the child from running the test program's own exit handlers.
    _exit(127);
  }
  std::string out;
  size_t answered = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Thirty seconds of silence ends the loop, so a tool that hangs can't block the test run here.
    if (::poll(&p, 1, 30000) <= 0) break;
    char buf[512];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    out.append(buf, static_cast<size_t>(n));
    // Prompts are counted over all output so far, because one read may bring half a prompt or more
    // than one.
    size_t prompts = 0;
    for (size_t at = out.find("passphrase"); at != std::string::npos; at = out.find("passphrase", at + 1)) ++prompts;
    // Answers only when there is a new prompt and ": " follows its last "passphrase". "Enter
    // passphrase" alone is still incomplete and waits for the next read; encrypting asks a second
    // time to confirm, which raises the count to 2 and gets its own answer.
    if (prompts > answered && out.rfind(": ") != std::string::npos && out.rfind(": ") > out.rfind("passphrase")) {
      std::string line = pass + "\n";
      (void)!::write(master, line.data(), line.size());
      answered = prompts;
    }
  }
  ::close(master);
  // The terminal is closed before the wait, so a child still sitting at a prompt is hung up on and
  // the wait can end.
  int st = 0;
  ::waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Checks both directions against the real tool, which must be on the PATH. Agreement between our
// own writer and reader alone would not show that the format is right.
TEST(Age, TheAgeToolReadsOursAndWeReadItsFiles) {
  TempDir d;
  const std::string pass = passphraseOf("abcd-efgh-jkmn-pqrs");
  const std::string plain = randomBytes(150000);
  spit(d.path / "ours.age", ageEncrypt(pass, plain, 15));
  auto [code, out] = runAgeWithPty({"age", "-d", "-o", (d.path / "ours.out").string(), (d.path / "ours.age").string()}, pass);
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(slurp(d.path / "ours.out"), plain);

  spit(d.path / "plain", plain);
  auto [code2, out2] = runAgeWithPty({"age", "-p", "-o", (d.path / "theirs.age").string(), (d.path / "plain").string()}, pass);
  ASSERT_EQ(code2, 0) << out2;
  std::string theirs = slurp(d.path / "theirs.age");
  EXPECT_NE(theirs.find("-> scrypt "), std::string::npos);
  EXPECT_EQ(ageDecrypt(pass, theirs), plain);
  EXPECT_THROW(ageDecrypt(pass, theirs, 17), Error);  // its work factor is 18
}

// ---- archives -------------------------------------------------------------

Manifest sampleManifest(const std::string& dump) {
  // Format stays at 1 and the upload count at 0; a caller with uploads sets the count itself.
  // Checksum and size are taken from the given dump, so the result matches that dump and no other.
  Manifest m;
  m.app_version = "0.1.0";
  m.pg_major = 15;
  m.install_id = "11111111-2222-4333-8444-555555555555";
  m.hotel_name = "Grand Hôtel & Spa";
  m.kind = "manual";
  m.created_at = 1706650812;
  unsigned char d[32];
  unsigned int len = 0;
  EVP_Digest(dump.data(), dump.size(), d, &len, EVP_sha256(), nullptr);
  m.db_sha256 = hexLower(std::string(reinterpret_cast<char*>(d), len));
  m.db_bytes = static_cast<int64_t>(dump.size());
  return m;
}

// Collects what unpack hands over.
struct MemorySink : EntrySink {
  std::map<std::string, std::string> files;
  // The entry now open; write has no name of its own and appends to this one.
  std::string current;
  void open(const std::string& name, int64_t, int64_t) override {
    current = name;
    // Creates the entry at once, so a file without any data still shows up in the map.
    files[name];
  }
  void write(const char* p, size_t n) override { files[current].append(p, n); }
  void close() override {}
};

// Written with hyphens on purpose: archives are encrypted under its normalised form, while unpack
// is given the key as a person would type it.
const std::string kKey = "ABCD-EFGH-JKMN-PQRS";

TEST(Archive, WrittenArchiveReadsBackWithItsLayout) {
  TempDir d;
  fs::create_directories(d.path / "uploads" / "guests");
  spit(d.path / "uploads" / "guests" / "b.jpg", "photo-b");
  spit(d.path / "uploads" / "a.png", std::string(70000, 'a'));
  // This file and the two links below must all be missing from the listing, which leaves a.png and
  // guests/b.jpg.
  spit(d.path / "uploads" / ".upload-123", "half written");
  fs::create_symlink("/etc/passwd", d.path / "uploads" / "link.jpg");
  fs::create_directory_symlink("/etc", d.path / "uploads" / "linkdir");
  std::string dump = randomBytes(300000);
  spit(d.path / "db.dump", dump);

  ArchiveInput in;
  in.uploads = listUploads(d.path / "uploads");
  ASSERT_EQ(in.uploads.size(), 2u);
  EXPECT_EQ(in.uploads[0].rel, "a.png");
  EXPECT_EQ(in.uploads[1].rel, "guests/b.jpg");
  in.manifest = sampleManifest(dump);
  in.manifest.uploads = 2;
  in.dump = d.path / "db.dump";
  in.passphrase = passphraseOf(kKey);
  fs::path out = d.path / "x.tovrelbak";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  writeArchive(fd, in);
  ::close(fd);

  // The ZIP: two stored entries in order.
  archive* z = archive_read_new();
  // The seekable reader goes by the ZIP's central directory, so this also checks the index at the
  // end of the file.
  archive_read_support_format_zip_seekable(z);
  ASSERT_EQ(archive_read_open_filename(z, out.c_str(), 10240), ARCHIVE_OK);
  std::vector<std::string> names;
  archive_entry* e;
  while (archive_read_next_header(z, &e) == ARCHIVE_OK) {
    names.push_back(archive_entry_pathname(e));
    // libarchive puts the compression method in the format name, and "uncompressed" stands for a
    // stored entry.
    EXPECT_NE(std::string(archive_format_name(z)).find("uncompressed"), std::string::npos);
  }
  archive_read_free(z);
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "data.age"}));

  Manifest outer = ReadManifest(out);
  EXPECT_EQ(outer.hotel_name, "Grand Hôtel & Spa");
  EXPECT_EQ(outer.created_at, 1706650812);
  MemorySink sink;
  // The same key in lower case, with spaces and a line end, must open the archive, so unpack has
  // to normalise it.
  Manifest inner = unpack(out, " abcd efgh jkmn pqrs\n", sink);
  EXPECT_EQ(inner.db_sha256, outer.db_sha256);
  EXPECT_EQ(sink.files["db.dump"], dump);
  EXPECT_EQ(sink.files["uploads/a.png"], std::string(70000, 'a'));
  EXPECT_EQ(sink.files["uploads/guests/b.jpg"], "photo-b");
  // The dump and two uploads; the inner manifest is returned by unpack and never reaches the sink.
  EXPECT_EQ(sink.files.size(), 3u);

  // The manifest's members in order, the time in whole seconds.
  std::string text = encodeManifest(outer);
  std::vector<std::string> order = {"format", "app_version", "pg_major", "install_id", "hotel_name",
                                    "kind", "created_at", "db_sha256", "db_bytes", "uploads"};
  size_t last = 0;
  for (auto& k : order) {
    size_t at = text.find("\"" + k + "\"");
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GT(at, last) << k;
    last = at;
  }
  EXPECT_EQ(text.substr(0, 16), "{\n  \"format\": 1,");
}

// One entry for craft to put in the TAR. The data is used for regular files only, the link target
// for symbolic links only.
struct TarItem {
  std::string name;
  std::string data;
  unsigned type = AE_IFREG;
  std::string link;
};

// An archive made by hand, to hold what ours never would.
void craft(const fs::path& path, const std::string& outerManifest, const std::vector<TarItem>& items,
           const std::function<void(std::string&)>& tamper = {}) {
  std::string tar;
  archive* t = archive_write_new();
  archive_write_set_format_pax_restricted(t);
  archive_write_open(t, &tar, nullptr, [](archive*, void* s, const void* p, size_t n) -> la_ssize_t {
    static_cast<std::string*>(s)->append(static_cast<const char*>(p), n);
    return static_cast<la_ssize_t>(n);
  }, nullptr);
  for (auto& i : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, i.name.c_str());
    archive_entry_set_filetype(e, i.type);
    archive_entry_set_perm(e, 0600);
    if (i.type == AE_IFLNK) archive_entry_set_symlink(e, i.link.c_str());
    archive_entry_set_size(e, i.type == AE_IFREG ? static_cast<la_int64_t>(i.data.size()) : 0);
    archive_write_header(t, e);
    if (i.type == AE_IFREG) archive_write_data(t, i.data.data(), i.data.size());
    archive_entry_free(e);
  }
  // Closing flushes the last block and the end-of-archive marker into the string, so it has to
  // come before the encryption.
  archive_write_close(t);
  archive_write_free(t);
  std::string age = ageEncrypt(passphraseOf(kKey), tar);
  // Tampering happens before the ZIP is built, so the ZIP's sizes and checksums fit the altered
  // bytes and the age layer has to find the change.
  if (tamper) tamper(age);

  archive* z = archive_write_new();
  archive_write_set_format_zip(z);
  archive_write_set_options(z, "zip:compression=store");
  archive_write_open_filename(z, path.c_str());
  auto add = [&](const char* name, const std::string& data) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0600);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(z, e);
    archive_write_data(z, data.data(), data.size());
    archive_entry_free(e);
  };
  add("manifest.json", outerManifest);
  add("data.age", age);
  archive_write_close(z);
  archive_write_free(z);
}

TEST(Archive, DamagedAndHostileArchivesAreRefusedWithTheirTexts) {
  TempDir d;
  const std::string dump = "PGDMP fake dump";
  const Manifest m = sampleManifest(dump);
  const std::string mj = encodeManifest(m);
  Manifest other = m;
  other.install_id = "99999999-2222-4333-8444-555555555555";
  Manifest newer = m;
  newer.format = 2;
  const std::string damaged = "the backup file is damaged or incomplete: ";
  // The outer manifest, the TAR's entries, the key to try and the exact error text. An empty text
  // means that unpack must succeed; tamper, if set, edits the encrypted stream.
  struct Case {
    const char* what;
    std::string outer;
    std::vector<TarItem> items;
    std::string key;
    std::string text;
    std::function<void(std::string&)> tamper = {};
  } cases[] = {
      {"good", mj, {{"manifest.json", mj}, {"db.dump", dump}, {"uploads/a.jpg", "x"}}, kKey, ""},
      {"another installation's key", mj, {{"manifest.json", mj}, {"db.dump", dump}}, "WXYZ-WXYZ",
       "the backup key doesn't open this backup"},
      {"an altered dump", mj, {{"manifest.json", mj}, {"db.dump", "PGDMP fake dumq"}}, kKey,
       damaged + "database checksum mismatch"},
      {"the dump before the manifest", mj, {{"db.dump", dump}, {"manifest.json", mj}}, kKey,
       damaged + "database checksum mismatch"},
      {"a parent-folder entry", mj, {{"manifest.json", mj}, {"db.dump", dump}, {"uploads/../../x", "x"}}, kKey,
       damaged + "bad entry \"uploads/../../x\""},
      {"a leading ../", mj, {{"manifest.json", mj}, {"../x", "x"}}, kKey, damaged + "bad entry \"../x\""},
      {"an absolute path", mj, {{"manifest.json", mj}, {"/etc/x", "x"}}, kKey, damaged + "bad entry \"/etc/x\""},
      {"a symbolic link", mj, {{"manifest.json", mj}, {"uploads/l", "", AE_IFLNK, "/etc/passwd"}}, kKey,
       damaged + "bad entry \"uploads/l\""},
      {"a device", mj, {{"manifest.json", mj}, {"uploads/dev", "", AE_IFCHR}}, kKey,
       damaged + "bad entry \"uploads/dev\""},
      {"no dump", mj, {{"manifest.json", mj}}, kKey, damaged + "incomplete"},
      {"a label of another installation", encodeManifest(other), {{"manifest.json", mj}, {"db.dump", dump}}, kKey,
       damaged + "label doesn't match contents"},
      {"a newer format", encodeManifest(newer), {{"manifest.json", mj}, {"db.dump", dump}}, kKey,
       "this backup was made by a newer version of Tovrel"},
      {"an unreadable manifest", "{not json", {{"manifest.json", mj}, {"db.dump", dump}}, kKey,
       damaged + "manifest: not a JSON object"},
      {"work factor 22", mj, {{"manifest.json", mj}, {"db.dump", dump}}, kKey,
       damaged + "scrypt work factor 22 is above the accepted 18",
       [](std::string& a) { a.replace(a.find(" 10\n"), 4, " 22\n"); }},
      {"a flipped byte", mj, {{"manifest.json", mj}, {"db.dump", dump}}, kKey,
       damaged + "payload is truncated or damaged", [](std::string& a) { a[a.size() - 30] ^= 0x40; }},
  };
  for (auto& c : cases) {
    fs::path p = d.path / "c.tovrelbak";
    fs::remove(p);
    craft(p, c.outer, c.items, c.tamper);
    MemorySink sink;
    try {
      unpack(p, c.key, sink);
      // Reached only when unpack didn't throw, so a case that expects an error text fails here.
      EXPECT_EQ(c.text, "") << c.what;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.text) << c.what;
      // Texts that begin with the damage prefix must also wrap errDamaged; the wrong-key and
      // newer-format texts don't have it and are compared by text alone.
      if (c.text.rfind(damaged, 0) == 0) {
        EXPECT_TRUE(e.is(errDamaged)) << c.what;
      }
    }
    // Nothing outside the sink was written.
    EXPECT_FALSE(fs::exists(d.path / "x")) << c.what;
  }
  spit(d.path / "not.tovrelbak", "not a zip");
  try {
    ReadManifest(d.path / "not.tovrelbak");
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(errDamaged)) << e.what();
  }
}

TEST(Archive, EntryNames) {
  // Two dots inside a name, as in "a..b", are fine; only a whole part that is "." or ".." is
  // refused, along with empty parts, which also covers a leading or trailing slash.
  for (const char* ok : {"db.dump", "uploads/a.jpg", "uploads/g/h.jpg", "a..b"}) EXPECT_TRUE(cleanEntryName(ok)) << ok;
  for (const char* bad : {"", "/a", "a//b", "./a", "a/./b", "a/..", "..", "../a", "a/"})
    EXPECT_FALSE(cleanEntryName(bad)) << bad;
}

}  // namespace
}  // namespace tovrel::localbackup
