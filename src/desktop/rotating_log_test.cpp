/*
 * Checks the log's size limit, its shifting of old files and its reopening against real files, and
 * also the lock on the data folder. Each test works in its own temporary folder, which is removed
 * when the test ends, so none sees another's files.
 */
#include "desktop/rotating_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "desktop/data_lock.h"

namespace tovrel::desktop {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char t[] = "/tmp/tovrel-log-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// -1 for a missing file keeps it distinct from an empty one, which gives 0.
int64_t sizeOf(const fs::path& p) { return fs::exists(p) ? static_cast<int64_t>(fs::file_size(p)) : -1; }

TEST(RotatingLog, RotatesBeforeAWriteWouldPassTheLimit) {
  TempDir d;
  auto f = rotatingFile::open(d.path);
  const int64_t max = rotatingFile::kMaxSize;
  // Ten bytes short of the limit, so the next ten fill it exactly and one more must rotate.
  std::string big(static_cast<size_t>(max - 10), 'a');
  f->write(big);
  f->write(std::string(10, 'b'));  // exactly at the limit: no rotation
  EXPECT_EQ(sizeOf(d.path / "tovrel.log"), max);
  EXPECT_EQ(sizeOf(d.path / "tovrel.log.1"), -1);
  f->write("c");  // one byte past: rotate first
  EXPECT_EQ(sizeOf(d.path / "tovrel.log"), 1);
  EXPECT_EQ(sizeOf(d.path / "tovrel.log.1"), max);
}

TEST(RotatingLog, KeepsFiveOlderFilesAndShiftsThem) {
  TempDir d;
  auto f = rotatingFile::open(d.path);
  const size_t max = static_cast<size_t>(rotatingFile::kMaxSize);
  // Each write fills a file, so each one after the first rotates: seven rotations, of which the
  // texts of '0' and '1' fall off the end.
  for (char c = '0'; c <= '7'; ++c) f->write(std::string(max, c));
  // Eight full writes: the current file holds the last, .1 the one before, ... .5.
  EXPECT_EQ(*readFileIfExists(d.path / "tovrel.log"), std::string(max, '7'));
  for (int i = 1; i <= 5; ++i) {
    auto text = readFileIfExists(d.path / ("tovrel.log." + std::to_string(i)));
    ASSERT_TRUE(text) << i;
    // .1 holds '6' and .5 holds '2'.
    EXPECT_EQ((*text)[0], char('7' - i)) << i;
  }
  EXPECT_FALSE(fs::exists(d.path / "tovrel.log.6"));
}

TEST(RotatingLog, OversizedWriteIntoEmptyFileIsNotRotated) {
  TempDir d;
  auto f = rotatingFile::open(d.path);
  f->write(std::string(static_cast<size_t>(rotatingFile::kMaxSize + 100), 'x'));
  EXPECT_EQ(sizeOf(d.path / "tovrel.log"), rotatingFile::kMaxSize + 100);
  EXPECT_FALSE(fs::exists(d.path / "tovrel.log.1"));
  struct stat st;
  ::stat((d.path / "tovrel.log").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RotatingLog, ReopenAppendsAndCountsExistingSize) {
  TempDir d;
  // The temporary is destroyed at the end of this statement, which closes the file before it is
  // opened again.
  rotatingFile::open(d.path)->write("hello\n");
  auto f = rotatingFile::open(d.path);
  EXPECT_EQ(f->size(), 6);
  f->write("again\n");
  EXPECT_EQ(*readFileIfExists(d.path / "tovrel.log"), "hello\nagain\n");
}

TEST(DataLock, SecondLockFailsUntilReleased) {
  TempDir d;
  auto release = lockDataDir(d.path);
  try {
    // Both attempts come from this one process, so the lock must also refuse its own holder.
    lockDataDir(d.path);
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(errAlreadyRunning));
  }
  release();
  // Throws, and so fails the test, if the release didn't free the folder.
  auto again = lockDataDir(d.path);
  again();
}

}  // namespace
}  // namespace tovrel::desktop
