/*
 * Rebuilds a libpq connection string option by option, setting the password aside for the
 * environment of the child process.
 */
#include "db/tool_connection.h"

#include <libpq-fe.h>

#include <memory>

#include "base/error.h"

namespace tovrel::db {

namespace {
struct ConninfoOptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// A keyword=value value in single quotes, with \ and ' escaped.
std::string quoteConninfoValue(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    // Example: it's becomes 'it\'s'.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}
}  // namespace

ToolConnection toolConnection(const std::string& databaseUrl) {
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, ConninfoOptionsFree> opts(PQconninfoParse(databaseUrl.c_str(), &err));
  if (!opts) {
    // err stays null when libpq had no memory for a message; otherwise the text is ours to free
    // once copied.
    std::string why = err ? err : "out of memory";
    if (err) PQfreemem(err);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw Error("invalid database URL: " + why);
  }
  ToolConnection tc;
  for (PQconninfoOption* o = opts.get(); o->keyword; ++o) {
    // Options the string does not name have no value here. A URL with only host db and port 5433
    // gives host='db' port='5433'.
    if (!o->val || !*o->val) continue;
    const std::string key = o->keyword, val = o->val;
    if (key == "password") {
      tc.password = val;
      continue;
    }
    if (key == "passfile") continue;  // the tool is told the password itself
    if (!tc.conninfo.empty()) tc.conninfo += ' ';
    tc.conninfo += key + "=" + quoteConninfoValue(val);
  }
  return tc;
}

std::vector<std::string> ToolConnection::environment(std::vector<std::string> env) const {
  // Has to come before the password is added, as PGPASSWORD starts with PG too.
  std::erase_if(env, [](const std::string& e) { return e.rfind("PG", 0) == 0; });
  if (!password.empty()) env.push_back("PGPASSWORD=" + password);
  return env;
}

}  // namespace tovrel::db
