// Client mode: this computer keeps no database and uses the main computer found
// on the network. "client.json" remembers the last main computer that answered;
// the watcher follows it when its address changes. Also the first-run setup's
// hooks that list main computers and switch this installation to client mode.
// Functions are thread-safe; a clientConfig belongs to one thread at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "desktop/startup_error.h"
#include "lan/types.h"
#include "setup/types.h"

namespace tovrel::desktop {

struct clientConfig {
  std::string server_url;
  std::string server_id;
};

// Missing or unreadable: empty members.
clientConfig loadClientConfig(const std::filesystem::path& path);
// Indented by two spaces, no final line feed, mode 0600. Throws Error.
void saveClientConfig(const std::filesystem::path& path, const std::string& url, const std::string& id);

// GET url + "/health" (2 s): the "X-Tovrel-Instance" header and whether it answered 200.
std::pair<std::string, bool> probe(const std::string& baseUrl);

// How main computers are looked for (the network in the program, a table in tests).
using DiscoverMainFn = std::function<std::vector<lan::Found>(std::chrono::milliseconds timeout,
                                                              const std::function<bool()>& cancelled)>;
DiscoverMainFn networkDiscover(uint16_t mdnsPort = 5353);

struct ClientTiming {
  std::chrono::milliseconds search{5000};   // one discovery
  std::chrono::milliseconds retry{1000};    // between searches while resolving
  std::chrono::milliseconds budget{20000};  // resolving as a whole
  std::chrono::milliseconds watch{10000};   // between checks of the main computer
};

struct FoundServer {
  std::string url, id;
  bool found = false;
};

// The first main computer with the wanted ID (any when empty) that answers, skipping one URL.
FoundServer findServer(std::stop_token stop, const std::string& wantedId, const std::string& skipUrl,
                       const DiscoverMainFn& discover, const ClientTiming& timing = {});
// The saved URL when it still answers with the saved ID; otherwise searches until
// the budget ends. Throws Error("no main computer found").
FoundServer resolveServer(std::stop_token stop, const std::string& savedUrl, const std::string& savedId,
                          const DiscoverMainFn& discover, const ClientTiming& timing = {});

// What the client's window offers the watcher (set when there is a window).
struct ClientWindow {
  std::function<void(const std::string& line)> setStatus;
  std::function<void(const std::string& url)> navigate;
};

// Every timing.watch until stop: follows the main computer to a new address
// ("🔁 Main computer moved: %s → %s") and saves it.
void watchServer(std::stop_token stop, const ClientWindow& window, const std::filesystem::path& configPath,
                 clientConfig& cfg, const DiscoverMainFn& discover, const ClientTiming& timing = {});

// "Can't find the main computer".
startupError errMainComputerNotFound(const std::filesystem::path& dataDir, const Error& cause);

// The client-mode run: resolves the main computer within the budget and watches
// it until stop (termination). Until the window exists it runs headless and says
// where the main computer is. Returns normally when stopped during the search;
// throws errMainComputerNotFound otherwise.
void runClient(const std::filesystem::path& dataDir, std::stop_token terminated, const DiscoverMainFn& discover,
               const ClientTiming& timing = {});

// Starts this program again with args, output inherited, without waiting.
// Throws Error("cannot find executable path") or the start failure.
void relaunch(const std::vector<std::string>& args);

// First-run setup's hooks: Discover (3 s, without this installation) and Choose.
// switchToClient runs after the relaunch (it ends this run).
std::shared_ptr<const setup::ClientMode> clientModeHooks(const std::filesystem::path& dataDir,
                                                         const std::string& installId, DiscoverMainFn discover,
                                                         std::function<void()> switchToClient,
                                                         std::function<void(const std::vector<std::string>&)> restart =
                                                             relaunch);

}  // namespace tovrel::desktop
