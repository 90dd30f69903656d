// The desktop program's start, service and stop sequence: data folder, log, lock,
// install configuration, embedded database, the API server on a thread of its own,
// signals, and the ordered stop. Runs on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrel::http {
class RouteGroup;
}
namespace tovrel::lan {
class Service;
}
namespace tovrel::setup {
struct ClientMode;
}

namespace tovrel::desktop {

// What the launcher hands to the API server it starts.
struct ApiLaunch {
  std::string addr;                  // "127.0.0.1:<port>"
  std::filesystem::path dataDir;
  std::filesystem::path uploadsDir;
  std::string installId;
  std::string backupKey;
  // Why the embedded database cannot serve now (restarting, given up), or nullopt.
  std::function<std::optional<std::string>()> databaseProblem;
  // Adds the launcher's administration routes (backups) to the group it is given.
  std::function<void(http::RouteGroup&)> adminRoutes;
  // The LAN service (listeners, announcement, connection tracking) and first-run
  // setup's client-mode hooks.
  std::shared_ptr<lan::Service> lan;
  std::shared_ptr<const setup::ClientMode> clientMode;
};

// Runs the API server until the stop token is triggered; throws on failure.
using RunApiFn = std::function<void(std::stop_token, const ApiLaunch&)>;

// The whole program: returns the process exit code.
int launcherMain(const std::vector<std::string>& args, const RunApiFn& runApi);

// When started as root, become the unprivileged account (TOVREL_RUN_AS, default
// "tovrel"): PostgreSQL refuses to run as root. Throws Error with how to fix it.
void dropRootPrivileges();

// The data folder: TOVREL_DATA_DIR, or "Tovrel" in the per-user configuration
// folder; created with mode 0700. Throws Error.
std::filesystem::path dataDir();

// "<prefix>.hotel.<kind>.<12 hex digits of SHA-256 of the folder>".
std::string instanceID(const std::filesystem::path& dataDir, const std::string& kind);

}  // namespace tovrel::desktop
