// How PostgreSQL's own programs (pg_dump, pg_restore, psql) reach our database
// without the password ever appearing on their command line, where any account
// on the computer could read it: the connection string they get names everything
// but the password, which travels in the child's own environment only.
#pragma once

#include <string>
#include <vector>

namespace tovrel::db {

struct ToolConnection {
  std::string conninfo;  // "host='…' port='…' user='…' dbname='…' …", never a password
  std::string password;  // empty when the URL has none
  // env plus PGPASSWORD when there is a password, every other PG* variable
  // removed so that nothing from our own environment redirects the tool.
  std::vector<std::string> environment(std::vector<std::string> env) const;
};

// Splits a libpq URL or keyword=value string. Throws Error("invalid database URL: …")
// without repeating the URL (it holds the password).
ToolConnection toolConnection(const std::string& databaseUrl);

}  // namespace tovrel::db
