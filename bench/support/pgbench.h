// Running pgbench beside a benchmark, on the benchmark's database, so that the
// program's figures stand next to the plain statements' on the same data; and
// percentiles of latencies. Not thread-safe (one run at a time per process).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tovrel::bench {

// Latencies in milliseconds and the statuses answered.
struct Stats {
  std::vector<double> ms;
  std::map<int, int> statuses;
};

// The figures of several clients as one.
Stats merge(const std::vector<Stats>& all);

// " 200x12 409x3": the statuses and how often each was answered.
std::string statusText(const Stats& s);

struct PgbenchRun {
  std::string output;
  std::vector<double> ms;  // each transaction's latency
};

// The pgbench program of the installed PostgreSQL.
std::string pgbenchPath();

// Runs pgbench (prepared statements) with the scripts, picked at random and
// equally often, for the given time, logging every transaction; the password
// travels in the environment, never on the command line. Throws when pgbench
// fails.
PgbenchRun runPgbench(const std::string& url, const std::vector<std::string>& scripts, int clients, int seconds);
PgbenchRun runPgbench(const std::string& url, const std::string& script, int clients, int seconds);

// A figure of pgbench's report ("tps", "latency average"); 0 when absent.
double figure(const std::string& output, const std::string& label);

// The p-th percentile (0..1) of v; 0 for none.
double percentile(std::vector<double> v, double p);

}  // namespace tovrel::bench
