/*
 * Gives each test a database of its own by cloning a migrated template instead of running the
 * migration every time. The first request for the admin URL settles which cluster is used; the
 * first migrated TestDatabase makes sure the template exists, and later ones only copy it.
 * Creating and dropping go through short-lived admin connections, while the test itself works
 * through the pool.
 */
#include "support/pg_harness.h"

#include <cstdlib>
#include <mutex>

#include "app/schema/migrate.h"
#include "base/random.h"
#include "cashbook/system_categories.h"
#include "support/pg_cluster.h"

namespace tovrel::testing {

namespace {

constexpr const char* kTemplate = "tovrel_template";
// Has to be the same number in every process that shares the cluster, or they would not exclude
// each other.
constexpr long long kTemplateLock = 7231001;

std::unique_ptr<PgCluster>& ownCluster() {
  static std::unique_ptr<PgCluster> c;
  return c;
}

// call_once covers the threads of this process, the advisory lock the other processes. When the
// build throws, the flag stays unset and the next caller tries again.
void ensureTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto admin = db::Conn::open(clusterAdminUrl());
    // Test processes run in parallel; the first one builds the template.
    admin->exec("SELECT pg_advisory_lock($1)", kTemplateLock);
    try {
      if (admin->exec("SELECT 1 FROM pg_database WHERE datname = $1", kTemplate).empty()) {
        // Built under another name and renamed last, so a database called kTemplate is always a
        // finished one. Remains of an interrupted build are dropped first.
        const std::string build = std::string(kTemplate) + "_build";
        admin->execScript("DROP DATABASE IF EXISTS " + db::quoteIdent(build) + " WITH (FORCE)");
        admin->execScript("CREATE DATABASE " + db::quoteIdent(build));
        {
          auto pool = db::Pool::connect(clusterUrlFor(build));
          // The same steps as a server's start: the schema, then the seeded rows.
          auto quiet = [](std::string_view) {};
          app::migrate(*pool, {.log = quiet, .resetLegacyInventory = std::nullopt});
          cashbook::seedSystemCashbookCategories(*pool, quiet);
          // PostgreSQL will not rename a database that still has sessions, so the pool must be
          // closed before the rename.
          pool->close();
        }
        admin->execScript("ALTER DATABASE " + db::quoteIdent(build) + " RENAME TO " + db::quoteIdent(kTemplate));
      }
    } catch (...) {
      admin->exec("SELECT pg_advisory_unlock($1)", kTemplateLock);
      throw;
    }
    admin->exec("SELECT pg_advisory_unlock($1)", kTemplateLock);
  });
}

}  // namespace

const std::string& clusterAdminUrl() {
  static std::string url = [] {
    const char* env = std::getenv("TOVREL_TEST_PG_URL");
    if (env && *env) return std::string(env);
    ownCluster() = PgCluster::start();
    return ownCluster()->adminUrl();
  }();
  return url;
}

std::string clusterUrlFor(const std::string& database) {
  std::string url = clusterAdminUrl();
  // Swaps only the path: ".../postgres?sslmode=disable" with "t_ab" gives
  // ".../t_ab?sslmode=disable". Searching backwards from the "?" ignores slashes in the query;
  // without a query, npos searches from the end.
  auto q = url.find('?');
  auto slash = url.rfind('/', q);
  return url.substr(0, slash + 1) + database + (q == std::string::npos ? "" : url.substr(q));
}

TestDatabase::TestDatabase(Kind kind) {
  name_ = "t_" + hexLower(randomBytes(8));
  auto admin = db::Conn::open(clusterAdminUrl());
  if (kind == Kind::Migrated) {
    ensureTemplate();
    admin->execScript("CREATE DATABASE " + db::quoteIdent(name_) + " TEMPLATE " + db::quoteIdent(kTemplate));
  } else {
    admin->execScript("CREATE DATABASE " + db::quoteIdent(name_));
  }
  url_ = clusterUrlFor(name_);
  db::PoolOptions o;
  o.maxOpen = 20;
  pool_ = db::Pool::connect(url_, o);
}

TestDatabase::~TestDatabase() {
  // Our own sessions end before the drop; FORCE ends those that others still hold.
  pool_->close();
  pool_.reset();
  try {
    auto admin = db::Conn::open(clusterAdminUrl());
    admin->execScript("DROP DATABASE IF EXISTS " + db::quoteIdent(name_) + " WITH (FORCE)");
  } catch (...) {
    // The cluster goes away with the run; a left-over database harms nothing.
  }
}

}  // namespace tovrel::testing
