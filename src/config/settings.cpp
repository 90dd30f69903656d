/*
 * Looks settings up by name, first in a map held by this process and then in the environment, and
 * can fill the environment from a text file. Values from the file land in the environment, so an
 * in-process value of the same name still wins. One mutex guards the map.
 */
#include "config/settings.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/error.h"
#include "base/files.h"
#include "base/strings.h"

namespace tovrel::config {

namespace {
std::shared_mutex mu;
std::map<std::string, std::string, std::less<>>& overlay() {
  static std::map<std::string, std::string, std::less<>> m;
  return m;
}
}  // namespace

void setInProcess(std::string_view name, std::string_view value) {
  std::unique_lock lk(mu);
  overlay()[std::string(name)] = std::string(value);
}

std::optional<std::string> lookup(std::string_view name) {
  {
    std::shared_lock lk(mu);
    auto it = overlay().find(name);
    // An in-process value of "" is returned too, and hides an environment variable of that name.
    if (it != overlay().end()) return it->second;
  }
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string get(std::string_view name) { return lookup(name).value_or(""); }

void loadDotEnv(const std::string& path) {
  auto text = readFileIfExists(path);
  if (!text) throw Error("open " + path + ": no such file or directory");
  int lineNo = 0;
  for (auto& raw : split(*text, '\n')) {
    ++lineNo;
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (startsWith(line, "export ")) line = trim(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string::npos) throw Error(path + ": line " + std::to_string(lineNo) + ": missing '='");
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    // Matching quotes protect a #: "a #b" in quotes gives a #b, while the same text without quotes
    // gives a.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    } else if (auto hash = value.find(" #"); hash != std::string::npos) {
      value = trim(value.substr(0, hash));
    }
    if (key.empty()) throw Error(path + ": line " + std::to_string(lineNo) + ": empty name");
    // Because a set variable is kept, a name given twice in the file keeps its first value.
    if (!std::getenv(key.c_str())) ::setenv(key.c_str(), value.c_str(), 0);
  }
}

}  // namespace tovrel::config
