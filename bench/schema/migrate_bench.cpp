// runMigrations on an up-to-date database (the cost of every start) and on an
// empty one (the first start). Run: build/bench/schema/bench_schema
#include <benchmark/benchmark.h>

#include "app/schema/migrate.h"
#include "app/schema/model.h"
#include "support/pg_harness.h"

namespace {

using tovrel::testing::TestDatabase;

const tovrel::app::MigrateOptions kQuiet{.log = [](std::string_view) {}, .resetLegacyInventory = std::string()};

// The database is made once, outside the loop, so only migrate() is timed. Any model statement is
// reported as an error, because the run would then be timing changes and not the check.
void BM_MigrateUpToDate(benchmark::State& state) {
  TestDatabase db;  // a copy of the migrated template
  for (auto _ : state) {
    auto report = tovrel::app::migrate(db.pool(), kQuiet);
    if (!report.modelStatements.empty()) state.SkipWithError("an up-to-date database was changed");
  }
}
// Real time, because much of the work happens in the database server, whose CPU time is not
// counted for this process.
BENCHMARK(BM_MigrateUpToDate)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(7)
    ->ReportAggregatesOnly(true)->UseRealTime();

void BM_MigrateEmptyDatabase(benchmark::State& state) {
  for (auto _ : state) {
    // Creating the database is kept out of the timing.
    state.PauseTiming();
    auto db = std::make_unique<TestDatabase>(TestDatabase::Kind::Empty);
    state.ResumeTiming();
    tovrel::app::migrate(db->pool(), kQuiet);
    state.PauseTiming();
    // Dropped by hand while the timer is paused; left to the end of the scope, the removal would
    // be timed.
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MigrateEmptyDatabase)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

// The table names and the connection are obtained before the loop, so only reading the catalog is
// measured.
void BM_ReadCatalog(benchmark::State& state) {
  TestDatabase db;
  std::vector<std::string> names;
  for (const auto& t : tovrel::app::schema::tableModel()) names.push_back(t.name);
  auto lease = db.pool().acquire();
  for (auto _ : state) tovrel::app::schema::readCatalog(*lease, names);
}
BENCHMARK(BM_ReadCatalog)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
