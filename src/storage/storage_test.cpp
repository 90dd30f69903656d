/*
 * Exercises the local storage client on real temporary folders, then the image check and the
 * multipart parser on strings in memory. A storage test makes a TempDir, opens a client in it,
 * stores files through that client and looks at the result on disk; the purge tests also move file
 * times back with setAge. Tables of cases pair an input with its expected outcome, and an empty
 * optional there stands for a refusal. Two purge tests replace the shared log sink with a lambda
 * that refers to their locals, so the sink has to be reset before those locals go.
 */
#include "storage/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "base/error.h"
#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "storage/image.h"
#include "storage/multipart.h"
#include "storage/purge.h"

namespace tovrel::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The random suffix keeps runs side by side from sharing a folder. The folder itself is not
// created here: NewLocal makes it, with its parents. The destructor also clears up when an ASSERT
// leaves the test early, and remove_all deletes symbolic links without touching what they point
// to.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tovrel-storage-" + hexLower(randomBytes(6)));
  ~TempDir() { fs::remove_all(path); }
};

// A missing file reads as "<missing>", so a comparison fails with readable text instead of an
// exception.
std::string readAll(const fs::path& p) { return readFileIfExists(p).value_or("<missing>"); }

// Sets both access and modification time to now minus age; the purge looks at the modification
// time. A failed ASSERT here ends only this helper, not the test that called it.
void setAge(const fs::path& p, std::chrono::hours age) {
  auto t = std::chrono::system_clock::now() - age;
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = std::chrono::system_clock::to_time_t(t);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  // lutimes changes a link itself rather than the file it leads to.
  ASSERT_EQ(::lutimes(p.c_str(), tv), 0);
}

TEST(LocalStorage, KeysThatLeaveTheFolderAreRefused) {
  TempDir dir;
  auto c = Client::NewLocal(dir.path / "uploads");
  // Masking with perms::all leaves out the set-id and sticky bits; owner_all is mode 0700.
  EXPECT_EQ(fs::status(dir.path / "uploads").permissions() & fs::perms::all, fs::perms::owner_all);
  // The refusals come from the cleaned form: "a/../../x" becomes "../x", and "nic-photos/" keeps
  // its final slash and so names a folder. The NUL key needs its explicit length 3; without it the
  // string would end at "a", a valid key.
  for (std::string key : std::vector<std::string>{"", "/etc/passwd", ".", "..", "../x", "a/../../x", "./", "nic-photos/", std::string("a\0b", 3)}) {
    try {
      c->Upload(key, "image/png", "x");
      ADD_FAILURE() << "accepted " << key;
    } catch (const Error& e) {
      // The exact text matters: the key is checked before put enters its try block, so the message
      // carries no "local upload" prefix.
      EXPECT_EQ(std::string(e.what()), "invalid object key " + quote(key));
    }
    EXPECT_THROW(c->Delete(key), Error) << key;
  }
  // Inside-the-folder spellings are cleaned, not refused.
  EXPECT_EQ(c->localPath("nic-photos/./a/../b.jpg"), dir.path / "uploads" / "nic-photos/b.jpg");
  // The client's root sits one level down in "uploads", so an accepted "../x" would have landed
  // here, still within the temporary folder.
  EXPECT_FALSE(fs::exists(dir.path / "x"));
}

TEST(LocalStorage, UploadReplaceDeleteAndURL) {
  TempDir dir;
  auto c = Client::NewLocal(dir.path);
  ASSERT_TRUE(c->IsLocal());
  c->Upload("nic-photos/g_front_1.jpg", "image/jpeg", "first");
  // The same key again must replace the first file through the rename, not fail because the name
  // is taken.
  c->Upload("nic-photos/g_front_1.jpg", "image/jpeg", "second");
  fs::path f = dir.path / "nic-photos/g_front_1.jpg";
  EXPECT_EQ(readAll(f), "second");
  // Files are stored with mode 0600 and the folders made for them with 0700, so other accounts can
  // neither read nor list them.
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir.path / "nic-photos").permissions() & fs::perms::all, fs::perms::owner_all);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "nic-photos"), fs::directory_iterator()), 1);
  EXPECT_EQ(c->ObjectURL("nic-photos/g_front_1.jpg"), "/uploads/nic-photos/g_front_1.jpg");
  c->Delete("nic-photos/g_front_1.jpg");
  EXPECT_FALSE(fs::exists(f));
  EXPECT_NO_THROW(c->Delete("nic-photos/g_front_1.jpg"));  // already gone
}

TEST(LocalStorage, FailedUploadLeavesNothingAndNamesTheKey) {
  TempDir dir;
  auto c = Client::NewLocal(dir.path);
  { std::ofstream(dir.path / "blocker") << "a file where a folder should be"; }
  try {
    // The key needs "blocker" as its folder, but a regular file holds that name. Making the folder
    // fails inside put, which adds the prefix with the key.
    c->Upload("blocker/x.jpg", "image/jpeg", "data");
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("local upload blocker/x.jpg: ")) << e.what();
  }
  // The failed upload must not have replaced or changed the file that stood in its way.
  EXPECT_EQ(readAll(dir.path / "blocker"), "a file where a folder should be");
}

TEST(LocalStorage, PurgeRemovesOnlyOldFilesUnderThePrefix) {
  TempDir dir;
  auto c = Client::NewLocal(dir.path);
  EXPECT_EQ(c->PurgeLocal("nic-photos", kNICPhotoMaxAge), 0);  // no folder yet
  // days is the age given to the file, and kept says whether it must survive. The ages 89 and 91
  // stand on either side of the 90-day limit.
  struct Case {
    const char* key;
    int days;
    bool kept;
  } cases[] = {
      {"nic-photos/old_front.jpg", 91, false}, {"nic-photos/recent_front.jpg", 89, true},
      {"nic-photos/sub/old.png", 120, false},  {"nic-photos/fresh.png", 0, true},
      {"branding/logo_1.png", 400, true},  // outside the prefix
  };
  // The upload has to come before setAge, since writing the file gives it a fresh modification
  // time.
  for (auto& k : cases) {
    c->Upload(k.key, "image/jpeg", "x");
    setAge(dir.path / k.key, std::chrono::hours(24 * k.days));
  }
  // A link to a folder outside must not lead the purge out of its folder.
  fs::create_directory_symlink(dir.path / "branding", dir.path / "nic-photos/escape");

  std::vector<std::string> lines;
  log::setSink([&](std::string_view l) { lines.emplace_back(l); });
  // The files aged 91 and 120 days go, which makes 2. Were the "escape" link followed, the logo of
  // 400 days would go as well and the count would be 3.
  EXPECT_EQ(purgeNICPhotos(*c), 2);
  // The sink refers to lines, so it is taken out before that vector is destroyed.
  log::setSink({});
  for (auto& k : cases) EXPECT_EQ(fs::exists(dir.path / k.key), k.kept) << k.key;
  EXPECT_TRUE(fs::is_directory(dir.path / "nic-photos/sub"));  // folders stay
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("🧹 Removed 2 NIC photo(s) older than 90 days"), std::string::npos) << lines[0];
}

// Here the prefix folder itself is the link. PurgeLocal asks for the link's own status, sees no
// directory and returns 0. The file behind it is 200 days old, so only the link check can be what
// saves it.
TEST(LocalStorage, PurgeNeverFollowsALinkedPhotoFolder) {
  TempDir dir;
  auto c = Client::NewLocal(dir.path);
  c->Upload("elsewhere/old.jpg", "image/jpeg", "x");
  setAge(dir.path / "elsewhere/old.jpg", std::chrono::hours(24 * 200));
  fs::create_directory_symlink(dir.path / "elsewhere", dir.path / "nic-photos");
  EXPECT_EQ(c->PurgeLocal("nic-photos", kNICPhotoMaxAge), 0);
  EXPECT_TRUE(fs::exists(dir.path / "elsewhere/old.jpg"));
}

// With an interval of 24 hours, a removal seen within seconds can only come from a pass made at
// the start.
TEST(LocalStorage, PurgeTaskRunsAtStartAndStopsOnRequest) {
  TempDir dir;
  auto c = Client::NewLocal(dir.path);
  c->Upload("nic-photos/a.jpg", "image/jpeg", "x");
  setAge(dir.path / "nic-photos/a.jpg", std::chrono::hours(24 * 100));
  std::mutex m;
  std::condition_variable cv;
  int passes = 0;
  // This runs on the purge thread, so the mutex guards passes. One logged line is counted as one
  // pass.
  log::setSink([&](std::string_view) {
    std::lock_guard lk(m);
    ++passes;
    cv.notify_all();
  });
  {
    auto t = startNICPhotoPurge(c, std::chrono::hours(24));
    // lk is declared after t and so is destroyed first. The mutex is then free when t is joined,
    // and a sink call still waiting for it cannot block the join.
    std::unique_lock lk(m);
    // The predicate also covers a pass that was logged before the wait began; the 30 seconds only
    // bound a failing run.
    ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return passes == 1; }));
  }  // the jthread is asked to stop and joined here, well before 24 hours
  // The purge thread has been joined by now, so no call can still be using the old sink and its
  // locals.
  log::setSink({});
  EXPECT_FALSE(fs::exists(dir.path / "nic-photos/a.jpg"));
}

// ---------------------------------------------------------------- images

TEST(ImageCheck, DeclaredTypeAndSignatureMustAgree) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0 rest", png = "\x89PNG\r\n\x1A\n rest", gif = "GIF89a rest";
  // ext is the extension expected for the declared type and data together. Letter case and
  // parameters of the type do not matter, a JPEG declared as PNG is refused, and a GIF is refused
  // even under its own type.
  struct Case {
    std::string type;
    std::string data;
    std::optional<std::string> ext;
  } cases[] = {
      {"image/jpeg", jpeg, ".jpg"},        {"IMAGE/JPEG", jpeg, ".jpg"},  {"image/png", png, ".png"},
      {"image/png; x=y", png, ".png"},     {"image/jpeg", png, {}},       {"image/png", jpeg, {}},
      {"image/gif", gif, {}},              {"image/jpeg", gif, {}},       {"image/jpeg", "", {}},
      {"text/html", "<html>", {}},         {"", jpeg, {}},
  };
  for (auto& k : cases) EXPECT_EQ(acceptedImageExtension(k.type, k.data), k.ext) << k.type;
  EXPECT_EQ(sniffImageType("\xFF\xD8"), "");  // too short to be a JPEG
}

// ---------------------------------------------------------------- multipart

std::string part(const std::string& headers, const std::string& data, const std::string& b = "XyZ") {
  // Each header line brings its own CRLF, so the one added after headers makes the blank line that
  // ends them. The CRLF after data belongs to the next delimiter, not to the data. The closing
  // "--XyZ--" is left to the caller, which lets a test omit it.
  return "--" + b + "\r\n" + headers + "\r\n" + data + "\r\n";
}

// The media type and the parameter name match in any letter case, while the value is kept as
// written. A quoted value may hold blanks and colons but not end in a blank, and a second boundary
// parameter is refused rather than one being picked.
TEST(Multipart, BoundaryFromContentType) {
  struct Case {
    const char* ct;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; Boundary=\"a b:c\"", "a b:c"},
      {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW", "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
      {"multipart/form-data", {}},
      {"multipart/mixed; boundary=abc", {}},
      {"application/json", {}},
      {"multipart/form-data; boundary=", {}},
      {"multipart/form-data; boundary=\"ends in blank \"", {}},
      {"multipart/form-data; boundary=\"bad\\\"char\"", {}},
      {"multipart/form-data; boundary=a; boundary=b", {}},
      {"multipart/form-data; boundary=\"unterminated", {}},
  };
  for (auto& k : cases) EXPECT_EQ(formBoundary(k.ct), k.boundary) << k.ct;
  // A boundary may have up to 70 characters: 70 pass and 71 do not.
  EXPECT_EQ(formBoundary("multipart/form-data; boundary=" + std::string(70, 'a')), std::string(70, 'a'));
  EXPECT_EQ(formBoundary("multipart/form-data; boundary=" + std::string(71, 'a')), std::nullopt);
}

TEST(Multipart, ParsesFieldsAndFiles) {
  // The data holds a line starting "--XY", which shares only its beginning with the delimiter
  // "--XyZ", and it ends in blank lines. Both must come back byte for byte.
  std::string photo = "\xFF\xD8\xFF binary \r\n--XY not a delimiter \r\n\r\n";
  std::string body = "preamble is ignored\r\n" +
                     part("Content-Disposition: form-data; name=\"side\"\r\n", " front ") +
                     part("content-disposition: form-data; name=\"photo\"; filename=\"a \\\"b\\\".jpg\"\r\n"
                          "Content-Type: image/jpeg\r\n",
                          photo) +
                     "--XyZ--\r\nepilogue";
  auto form = parseMultipart(body, "XyZ");
  ASSERT_EQ(form.parts.size(), 2u);
  // The blanks around the value are data and must not be trimmed.
  EXPECT_EQ(form.value("side"), " front ");
  auto* f = form.file("photo");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->data, photo);
  // The backslashes that escape the inner quotes are removed from the file name.
  EXPECT_EQ(f->filename, "a \"b\".jpg");
  EXPECT_EQ(f->contentType, "image/jpeg");
  EXPECT_EQ(form.file("side"), nullptr);  // a plain field is no file
  EXPECT_EQ(form.value("photo"), std::nullopt);

  // A closing delimiter alone is a valid form without parts, unlike the empty body refused below.
  auto empty = parseMultipart("--XyZ--\r\n", "XyZ");
  EXPECT_TRUE(empty.parts.empty());
  // An unquoted name is accepted, and a part without data gives a value that is present but empty,
  // not nullopt.
  auto emptyValue = parseMultipart(part("Content-Disposition: form-data; name=a\r\n", "") + "--XyZ--", "XyZ");
  EXPECT_EQ(emptyValue.value("a"), "");
}

TEST(Multipart, MalformedBodiesAreRefused) {
  // A valid header for the cases to build on, so that what a case adds or leaves out is what gets
  // it refused.
  const std::string cd = "Content-Disposition: form-data; name=\"a\"\r\n";
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty body", ""},
      {"no boundary at all", "just some text"},
      {"wrong boundary", part(cd, "x", "Other") + "--Other--"},
      {"no closing delimiter", part(cd, "x")},
      {"truncated in the data", "--XyZ\r\n" + cd + "\r\nsome da"},
      {"truncated in the headers", "--XyZ\r\nContent-Disposition: form-da"},
      {"garbage after the boundary", "--XyZjunk\r\n" + cd + "\r\nx\r\n--XyZ--"},
      {"bare LF line endings", "--XyZ\nContent-Disposition: form-data; name=a\n\nx\n--XyZ--"},
      {"no Content-Disposition", part("Content-Type: text/plain\r\n", "x") + "--XyZ--"},
      {"not form-data", part("Content-Disposition: attachment; name=a\r\n", "x") + "--XyZ--"},
      {"no name", part("Content-Disposition: form-data; filename=x\r\n", "x") + "--XyZ--"},
      {"unterminated quote", part("Content-Disposition: form-data; name=\"a\r\n", "x") + "--XyZ--"},
      {"header without colon", part(cd + "Bogus header\r\n", "x") + "--XyZ--"},
      {"bad header name", part(cd + "Bad Name: v\r\n", "x") + "--XyZ--"},
      {"folded header", part(cd + " continued\r\n", "x") + "--XyZ--"},
      {"two dispositions", part(cd + cd, "x") + "--XyZ--"},
      {"header block too long", part(cd + "X-Pad: " + std::string(5000, 'p') + "\r\n", "x") + "--XyZ--"},
  };
  for (auto& k : cases) {
    try {
      parseMultipart(k.body, "XyZ");
      ADD_FAILURE() << "accepted: " << k.what;
    } catch (const Error& e) {
      // Bad input must be reported as InvalidInput with the common prefix; what tells which case
      // failed.
      EXPECT_EQ(e.kind(), ErrorKind::InvalidInput) << k.what;
      EXPECT_TRUE(std::string(e.what()).starts_with("malformed multipart body: ")) << k.what;
    }
  }
  // Nine good parts, still without the closing delimiter. They are refused under the default
  // limits and accepted with maxParts set to 9, so their number alone causes the refusal.
  std::string many;
  for (int i = 0; i < 9; ++i) many += part(cd, "x");
  EXPECT_THROW(parseMultipart(many + "--XyZ--", "XyZ"), Error);
  EXPECT_EQ(parseMultipart(many + "--XyZ--", "XyZ", {.maxParts = 9}).parts.size(), 9u);
}

}  // namespace
}  // namespace tovrel::storage
