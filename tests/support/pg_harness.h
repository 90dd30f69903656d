// Database fixtures for tests. One cluster serves the whole test run (started by
// the test runner and named in TOVREL_TEST_PG_URL, or else by the first test of this
// process); one migrated template; a fresh copy of it for every test.
#pragma once

#include <memory>
#include <string>

#include "db/db.h"

namespace tovrel::testing {

// The superuser URL of the run's cluster, database "postgres".
const std::string& clusterAdminUrl();
// The same cluster, another database.
std::string clusterUrlFor(const std::string& database);

class TestDatabase {
 public:
  enum class Kind { Migrated, Empty };
  // Migrated: a copy of the template that the migration built. Empty: no tables.
  explicit TestDatabase(Kind kind = Kind::Migrated);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& url() const { return url_; }
  db::Pool& pool() { return *pool_; }
  std::shared_ptr<db::Pool> sharedPool() { return pool_; }

 private:
  std::string name_;
  std::string url_;
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace tovrel::testing
