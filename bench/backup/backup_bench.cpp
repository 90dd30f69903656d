// A local backup of a generated database and uploads folder, timed against what
// it cannot beat: pg_dump of the same database plus the age tool encrypting the
// same bytes (dump and uploads as one TAR). Also the growth of this process's
// peak memory during the backup. Run:
//   build/bench/backup/bench_backup [--db-mb 300] [--uploads-mb 1024] [--runs 3]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/random.h"
#include "db/pg_install.h"
#include "localbackup/age.h"
#include "localbackup/service.h"
#include "support/pg_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace tovrel;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Takes a copy so that sorting leaves the caller's order alone. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 gives index 2, so 3. No values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Peak resident memory of this process (kB), and a reset of it.
long peakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The label is six characters long; atol skips the blanks after it and stops at the unit. A
  // status file without the line gives 0.
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}
// On Linux, writing 5 here sets the peak back to the current resident size. The temporary stream
// closes at the end of the statement, so the reset has happened before the caller reads the peak.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long currentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

localbackup::ConnInfo connOf(const std::string& url) {
  std::smatch m;
  static const std::regex re(R"(postgres(?:ql)?://([^:]+):([^@]*)@([^:/]+):(\d+)/([^?]+))");
  if (!std::regex_search(url, m, re)) throw std::runtime_error("unexpected database URL");
  return {m[3], std::stoi(m[4]), m[1], m[2], m[5]};
}

// A failing tool throws with its output, so its time never enters the figures.
void run(const std::vector<std::string>& argv) {
  RunResult r = runCapture(argv, toolEnvironment());
  if (!r.ok()) throw std::runtime_error(argv[0] + ": " + r.output);
}

}  // namespace

int main(int argc, char** argv) {
  int dbMb = 50, uploadsMb = 200, runs = 3;
  // Options are read in pairs: a last flag without a value is ignored, as is an unknown pair, and
  // a value that is not a number becomes 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (a == "--db-mb") dbMb = v;
    else if (a == "--uploads-mb") uploadsMb = v;
    else if (a == "--runs") runs = v;
  }
  try {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a string literal.
    char t[] = "/tmp/tovrel-bench-backup-XXXXXX";
    fs::path dir = ::mkdtemp(t);
    testing::TestDatabase db(testing::TestDatabase::Kind::Empty);
    // Rows of hashes: about half of their text survives the dump's compression.
    const long rows = static_cast<long>(dbMb) * 1024 * 1024 / 100;
    // The row count assumes about 100 bytes a row: 50 MB gives 52,428,800 / 100 = 524,288 rows.
    // Each row's text is four md5 strings of 32 characters, 128 in all.
    db.pool().exec("CREATE TABLE bench_rows (id bigint PRIMARY KEY, a text, b text)");
    db.pool().exec(db::Unprepared{"INSERT INTO bench_rows SELECT g, md5(g::text) || md5((g * 7)::text), "
                                  "md5((g * 13)::text) || md5((g * 17)::text) FROM generate_series(1, " +
                                  std::to_string(rows) + ") g"});
    // Photos do not compress: random bytes, 200 KiB to 2 MiB each.
    fs::create_directories(dir / "uploads" / "nic-photos");
    uint64_t written = 0;
    // The cast binds before the shift, so the size is computed in 64 bits. The loop ends at the
    // first file that reaches the target; the total can exceed it by part of that file, which is
    // why the report prints the bytes written and not the option.
    for (int i = 0; written < static_cast<uint64_t>(uploadsMb) << 20; ++i) {
      size_t size = 200 * 1024 + randomIndex(1800 * 1024);
      std::ofstream(dir / "uploads" / "nic-photos" / ("p" + std::to_string(i) + ".jpg"), std::ios::binary)
          << randomBytes(size);
      written += size;
    }

    localbackup::Config cfg;
    cfg.Dir = dir / "backups";
    cfg.UploadsDir = dir / "uploads";
    cfg.Tools = db::systemPgBinDir().parent_path();
    cfg.Conn = connOf(db.url());
    cfg.Key = "ABCD-EFGH-JKMN-PQRS";
    auto svc = localbackup::Service::New(cfg);
    localbackup::PGTools tools(cfg.Tools);

    // The age tool's own key: its X25519 header costs less than our scrypt one.
    fs::path key = dir / "age.key";
    run({"age-keygen", "-o", key.string()});
    // age-keygen puts the public key in a comment line of the key file. The prefix is 14
    // characters long, so substr(14) leaves the recipient alone.
    std::string recipient;
    {
      std::ifstream in(key);
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("# public key: ", 0) == 0) recipient = line.substr(14);
    }

    std::vector<double> backupS, dumpS, ageS, checkS, writeS, syncS, growthMb;
    uint64_t dumpBytes = 0, archiveBytes = 0;
    for (int r = 0; r < runs; ++r) {
      auto t0 = Clock::now();
      tools.Dump(cfg.Conn, dir / "db.dump");
      auto t1 = Clock::now();
      dumpS.push_back(seconds(t0, t1));
      dumpBytes = fs::file_size(dir / "db.dump");
      // Packing happens between t1 and t2, so it counts neither as dump time nor as age time. The
      // -C option keeps the names in the TAR relative to the temporary folder.
      run({"tar", "-cf", (dir / "same.tar").string(), "-C", dir.string(), "db.dump", "uploads"});
      auto t2 = Clock::now();
      run({"age", "-r", recipient, "-o", (dir / "same.tar.age").string(), (dir / "same.tar").string()});
      auto t3 = Clock::now();
      ageS.push_back(seconds(t2, t3));
      fs::remove(dir / "same.tar");
      fs::remove(dir / "same.tar.age");

      // Our archive writer alone on the same bytes, and the sync the backup adds.
      localbackup::ArchiveInput in;
      // The input points at the dump made above, so the writer's time contains no pg_dump. The
      // fsync is timed apart from it, which shows how much of a backup is waiting for the disk.
      in.manifest.kind = "manual";
      in.manifest.db_bytes = static_cast<int64_t>(dumpBytes);
      in.dump = dir / "db.dump";
      in.uploads = localbackup::listUploads(cfg.UploadsDir);
      in.passphrase = localbackup::passphraseOf(cfg.Key);
      int fd = ::open((dir / "alone.tovrelbak").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      auto w0 = Clock::now();
      localbackup::writeArchive(fd, in);
      auto w1 = Clock::now();
      ::fsync(fd);
      auto w2 = Clock::now();
      ::close(fd);
      writeS.push_back(seconds(w0, w1));
      syncS.push_back(seconds(w1, w2));
      fs::remove(dir / "alone.tovrelbak");
      fs::remove(dir / "db.dump");

      ::sync();
      // The reset comes after the steps above, whose own peak would otherwise hide what the backup
      // adds. The sync before it writes out their pending data, so that the backup does not
      // compete with it for the disk.
      resetPeak();
      // The larger of the two readings is the baseline, so memory already in use is not counted as
      // growth.
      long before = std::max(peakKb(), currentKb());
      auto t4 = Clock::now();
      localbackup::Info info = svc->Backup("manual");
      auto t5 = Clock::now();
      backupS.push_back(seconds(t4, t5));
      // Both readings are in kB: a baseline of 40,960 and a peak of 61,440 give 20.0 MiB.
      growthMb.push_back((peakKb() - before) / 1024.0);
      archiveBytes = static_cast<uint64_t>(info.size);

      // The read-back check on its own (it is part of every backup).
      struct Discard : localbackup::EntrySink {
        // The sink drops every entry, so the check's time includes no writing of unpacked files.
        void open(const std::string&, int64_t, int64_t) override {}
        void write(const char*, size_t) override {}
        void close() override {}
      } discard;
      auto t6 = Clock::now();
      localbackup::unpack(cfg.Dir / info.name, cfg.Key, discard);
      checkS.push_back(seconds(t6, Clock::now()));
      // Removing the archive lets every run start with the same backups folder and keeps disk use
      // from growing with the number of runs.
      svc->Delete(info.name);
    }
    // This is the sum of two medians, not the median of the sums: dumps of 10, 12 and 11 s with
    // age times of 5, 4 and 6 s give 11 + 5 = 16 s.
    double base = median(dumpS) + median(ageS);
    std::printf("database dump %.1f MB, uploads %.1f MB, archive %.1f MB, %d runs (medians)\n", dumpBytes / 1048576.0,
                written / 1048576.0, archiveBytes / 1048576.0, runs);
    std::printf("pg_dump            %8.2f s\n", median(dumpS));
    std::printf("age (same bytes)   %8.2f s\n", median(ageS));
    std::printf("backup             %8.2f s   = %.2f x (pg_dump + age); target at most 1.3 x\n", median(backupS),
                median(backupS) / base);
    std::printf("  our archive writer alone on the same bytes %.2f s, its fsync %.2f s\n", median(writeS),
                median(syncS));
    std::printf("  the read-back check alone %.2f s\n", median(checkS));
    std::printf("peak memory growth %8.1f MiB; target below 64 MiB\n", median(growthMb));
    // With an error code, a failed clean-up does not throw, so figures already printed do not end
    // in a failure exit.
    std::error_code ec;
    fs::remove_all(dir, ec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_backup: %s\n", e.what());
    return 1;
  }
  return 0;
}
