/*
 * Runs pgbench against the database a connection URL names and turns its transaction logs into
 * latencies in milliseconds. runPgbench does the whole run in a scratch directory and returns the
 * report text with the latencies; figure picks numbers out of that text, and percentile ranks
 * latencies. merge and statusText pool and print Stats.
 */
#include "support/pgbench.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>

#include "base/process.h"

namespace tovrel::bench {

std::string pgbenchPath() {
  for (auto& dir : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
    auto p = dir.path() / "bin" / "pgbench";
    if (std::filesystem::exists(p)) return p.string();
  }
  return "pgbench";
}

PgbenchRun runPgbench(const std::string& url, const std::vector<std::string>& scripts, int clients, int seconds) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  if (!opts) throw std::runtime_error(err ? err : "bad url");
  std::map<std::string, std::string> v;
  // The array ends at an entry with a null keyword. A part the URL leaves out gets no entry in v,
  // so v["port"] below then gives an empty string.
  for (auto* o = opts; o->keyword; ++o)
    if (o->val) v[o->keyword] = o->val;
  PQconninfoFree(opts);
  auto dir = std::filesystem::temp_directory_path() / ("tovrel_pgbench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // -n skips the vacuum of pgbench's standard tables, which need not exist when custom scripts
  // run.
  std::vector<std::string> args = {pgbenchPath(), "-n", "-M", "prepared", "-c", std::to_string(clients), "-j", "2",
                                   "-T", std::to_string(seconds)};
  for (size_t i = 0; i < scripts.size(); ++i) {
    auto file = dir / ("script" + std::to_string(i) + ".sql");
    std::ofstream(file) << scripts[i];
    args.push_back("-f");
    args.push_back(file.string());
  }
  args.insert(args.end(), {"-l", "--log-prefix=" + (dir / "log").string(), "-h", v["host"], "-p", v["port"], "-U",
                           v["user"], v["dbname"]});
  std::vector<std::string> env = toolEnvironment();
  env.push_back("PGPASSWORD=" + v["password"]);
  env.push_back("PGSSLMODE=disable");
  RunResult r = runCapture(args, env);
  PgbenchRun run{r.output, {}};
  // Each log line: client, transaction, latency in microseconds, ...
  for (auto& f : std::filesystem::directory_iterator(dir)) {
    // The script files share this directory, and pgbench appends process and thread numbers to the
    // log prefix, so logs are matched by how their names start.
    if (f.path().filename().string().rfind("log", 0) != 0) continue;
    std::ifstream in(f.path());
    long client, tx;
    double us;
    std::string rest;
    while (in >> client >> tx >> us && std::getline(in, rest)) run.ms.push_back(us / 1000);
  }
  // Deleted before the result is checked, so a failed pgbench leaves no files, and a later run in
  // this process, which reuses the directory name, reads no old logs.
  std::filesystem::remove_all(dir);
  if (!r.ok()) throw std::runtime_error("pgbench: " + r.describe() + "\n" + r.output);
  return run;
}

PgbenchRun runPgbench(const std::string& url, const std::string& script, int clients, int seconds) {
  return runPgbench(url, std::vector<std::string>{script}, clients, seconds);
}

double figure(const std::string& output, const std::string& label) {
  std::smatch m;
  if (std::regex_search(output, m, std::regex(label + " = ([0-9.]+)"))) return std::stod(m[1]);
  return 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Sorted rank without interpolation: for 4 values, p = 0.5 takes index 2, the third smallest; p
  // = 1 gives 4, which is clamped to 3.
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

Stats merge(const std::vector<Stats>& all) {
  Stats m;
  for (auto& s : all) {
    // Latencies are pooled, not averaged, so a percentile of the result covers all clients'
    // requests.
    m.ms.insert(m.ms.end(), s.ms.begin(), s.ms.end());
    for (auto [k, v] : s.statuses) m.statuses[k] += v;
  }
  return m;
}

std::string statusText(const Stats& s) {
  std::string out;
  for (auto [k, v] : s.statuses) out += " " + std::to_string(k) + "x" + std::to_string(v);
  return out;
}

}  // namespace tovrel::bench
