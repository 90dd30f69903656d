/*
 * Finds the main computer on the network, remembers its address and follows it when the address
 * changes. All of this rests on probe(), which asks an address for its health and its instance id.
 * runClient() loads client.json, lets resolveServer() try the saved address and then search within
 * a time budget, and ends in watchServer(), which keeps probing until it is stopped.
 * clientModeHooks() serves the setup: it lists main computers, checks and saves the one chosen,
 * and restarts the program through the function it is given.
 */
#include "desktop/client_mode.h"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "desktop/install_config.h"
#include "lan/discover.h"

// POSIX leaves this declaration to the program; relaunch() passes it on as the child's
// environment.
extern char** environ;

namespace tovrel::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sleeps up to d; false when stop came first.
bool pause(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  // Nothing notifies cv, so the wait ends by time or by stop, and wait_for() returns the
  // predicate's false either way; stop_requested() decides the result.
  return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
}

// libcurl calls this for each header line. It must return the full size, as any other number
// aborts the transfer. Only the first colon splits name from value, and the name is compared in
// lower case because HTTP ignores its case.
size_t clientProbeHeader(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos && toLower(trim(line.substr(0, colon))) == "x-tovrel-instance")
    *static_cast<std::string*>(user) = trim(line.substr(colon + 1));
  return size * n;
}

}  // namespace

// A missing file or broken JSON gives an empty config, and a field that is no string stays empty.
// An empty server_url means there is no address to try first, an empty server_id that any main
// computer will do.
clientConfig loadClientConfig(const fs::path& path) {
  clientConfig c;
  try {
    auto text = readFileIfExists(path);
    if (!text) return c;
    auto j = nlohmann::json::parse(*text);
    if (auto it = j.find("server_url"); it != j.end() && it->is_string()) c.server_url = it->get<std::string>();
    if (auto it = j.find("server_id"); it != j.end() && it->is_string()) c.server_id = it->get<std::string>();
  } catch (const std::exception&) {
    return {};
  }
  return c;
}

void saveClientConfig(const fs::path& path, const std::string& url, const std::string& id) {
  nlohmann::ordered_json j{{"server_url", url}, {"server_id", id}};
  writeFileAtomic(path, j.dump(2), 0600, ".client-", ".json");
}

std::pair<std::string, bool> probe(const std::string& baseUrl) {
  CURL* c = curl_easy_init();
  if (!c) return {"", false};
  std::string url = baseUrl + "/health", id;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 2000L);
  // Without this libcurl may use signals for time-outs, which does not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Goes straight to the address even when the environment names a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Swallows the body, which libcurl would otherwise print to standard output. The + turns the
  // lambda into the plain function pointer that the variadic call needs.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, clientProbeHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &id);
  long status = 0;
  bool ok = curl_easy_perform(c) == CURLE_OK;
  if (ok) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (!ok) return {"", false};
  // An answer other than 200 may still carry an id but counts as unhealthy. Redirects are not
  // followed, so a 302 is unhealthy too.
  return {id, status == 200};
}

DiscoverMainFn networkDiscover(uint16_t mdnsPort) {
  return [mdnsPort](std::chrono::milliseconds timeout, const std::function<bool()>& cancelled) {
    return lan::Discover({.timeout = timeout, .cancelled = cancelled, .mdnsPort = mdnsPort});
  };
}

FoundServer findServer(std::stop_token stop, const std::string& wantedId, const std::string& skipUrl,
                       const DiscoverMainFn& discover, const ClientTiming& timing) {
  std::vector<lan::Found> found;
  try {
    found = discover(timing.search, [stop] { return stop.stop_requested(); });
  } catch (const std::exception&) {
    return {};  // a failed search finds nothing
  }
  for (const auto& f : found) {
    if (!wantedId.empty() && f.id != wantedId) continue;
    for (const auto& url : f.urls) {
      if (url == skipUrl) continue;
      auto [id, healthy] = probe(url);
      // The id is compared again with the one the address itself reports, as another computer may
      // answer there by now.
      if (healthy && (wantedId.empty() || id == wantedId)) return {url, id, true};
    }
  }
  return {};
}

// The saved address is tried first, whatever the budget. Example with a budget of 10 s, search 4 s
// and retry 1 s, when nothing is found: search from 0 to 4, pause to 5, search to 9, pause to 10,
// then the deadline check ends the loop. A stop throws the same Error, so the caller has to look
// at its token to tell the two apart.
FoundServer resolveServer(std::stop_token stop, const std::string& savedUrl, const std::string& savedId,
                          const DiscoverMainFn& discover, const ClientTiming& timing) {
  auto deadline = std::chrono::steady_clock::now() + timing.budget;
  if (!savedUrl.empty()) {
    auto [id, healthy] = probe(savedUrl);
    if (healthy && (savedId.empty() || id == savedId)) return {savedUrl, id, true};
  }
  for (;;) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) break;
    log::printf("🔎 Looking for the main computer ({})...", lan::kServiceType);
    // The search itself ends with the budget.
    std::stop_source bounded;
    std::stop_callback forward(stop, [&] { bounded.request_stop(); });
    ClientTiming t = timing;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Time passes between the deadline check and this line, so what is left can be negative; 0 is
    // the lowest value handed on.
    t.search = std::max(0ms, std::min(t.search, left));
    auto f = findServer(bounded.get_token(), savedId, "", discover, t);
    if (f.found) return f;
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !pause(stop, std::min(timing.retry, left))) break;
  }
  throw Error("no main computer found");
}

void watchServer(std::stop_token stop, const ClientWindow& window, const fs::path& configPath, clientConfig& cfg,
                 const DiscoverMainFn& discover, const ClientTiming& timing) {
  auto status = [&](const std::string& line) {
    if (window.setStatus) window.setStatus(line);
  };
  while (pause(stop, timing.watch)) {
    auto [id, healthy] = probe(cfg.server_url);
    if (healthy && (cfg.server_id.empty() || id == cfg.server_id)) {
      status("Connected to " + cfg.server_url);
      continue;
    }
    status("Main computer not reachable — searching…");
    // Skips the address that just failed. If the main computer comes back there, the probe of a
    // later round notices it.
    auto f = findServer(stop, cfg.server_id, cfg.server_url, discover, timing);
    if (!f.found) continue;
    log::printf("🔁 Main computer moved: {} → {}", cfg.server_url, f.url);
    // Memory is updated before the file, so a failed save does not keep this run from following
    // the new address.
    cfg.server_url = f.url;
    cfg.server_id = f.id;
    try {
      saveClientConfig(configPath, f.url, f.id);
    } catch (const std::exception& e) {
      log::printf("client: save config: {}", e.what());
    }
    if (window.navigate) window.navigate(f.url + "/");
    status("Connected to " + f.url);
  }
}

startupError errMainComputerNotFound(const fs::path& dataDir, const Error& cause) {
  return startupError("Can't find the main computer",
                      "Check that the main computer is switched on, that Tovrel Hotel is open there with LAN mode on "
                      "(Settings → Network), and that both computers are on the same network.",
                      true, (dataDir / "logs").string(), "Open log folder", cause);
}

void runClient(const fs::path& dataDir, std::stop_token terminated, const DiscoverMainFn& discover,
               const ClientTiming& timing) {
  const fs::path path = dataDir / "client.json";
  clientConfig cfg = loadClientConfig(path);
  FoundServer server;
  try {
    server = resolveServer(terminated, cfg.server_url, cfg.server_id, discover, timing);
  } catch (const Error& e) {
    if (terminated.stop_requested()) return;  // interrupted during the search: no dialog
    throw errMainComputerNotFound(dataDir, e);
  }
  // Written only when something differs, for instance on the first start or when the saved id was
  // empty.
  if (server.url != cfg.server_url || server.id != cfg.server_id) {
    cfg.server_url = server.url;
    cfg.server_id = server.id;
    try {
      saveClientConfig(path, server.url, server.id);
    } catch (const std::exception& e) {
      log::printf("client: save config: {}", e.what());
    }
  }
  log::printf("🖥️  Client mode: main computer {} at {}", cfg.server_id, cfg.server_url);
  // No window yet in this version: say where the main computer is and keep following it.
  log::printf("🖥️  Open {}/ in a web browser", cfg.server_url);
  ClientWindow headless{.setStatus = {}, .navigate = [](const std::string& url) {
                          log::printf("🖥️  Open {} in a web browser", url);
                        }};
  watchServer(terminated, headless, path, cfg, discover, timing);
}

void relaunch(const std::vector<std::string>& args) {
  fs::path exe = executablePath();
  if (exe.empty()) throw Error("cannot find executable path");
  std::vector<std::string> all{exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of all, which must not change from here until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program takes SIGINT and SIGTERM itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The mask counts only with this flag; without it the child would inherit the signals blocked in
  // the calling thread.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int r = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn() returns the error number itself, so errno is not consulted.
  if (r != 0) throw Error("start " + exe.string() + ": " + std::strerror(r));
}

std::shared_ptr<const setup::ClientMode> clientModeHooks(const fs::path& dataDir, const std::string& installId,
                                                         DiscoverMainFn discover, std::function<void()> switchToClient,
                                                         std::function<void(const std::vector<std::string>&)> restart) {
  auto hooks = std::make_shared<setup::ClientMode>();
  hooks->Discover = [discover, installId] {
    std::vector<setup::MainComputer> out;
    for (const auto& f : discover(3s, {})) {
      // Leaves out this computer's own announcement and entries without an address.
      if (f.id == installId || f.urls.empty()) continue;
      out.push_back({f.instance, f.urls.front()});
    }
    return out;
  };
  // The address is checked first, so a wrong one changes nothing on disk. A failed save of
  // client.json is only logged, but if saving the mode throws, no restart is scheduled.
  hooks->Choose = [dataDir, installId, switchToClient, restart](const std::string& url) {
    auto [id, healthy] = probe(url);
    if (!healthy) throw Error("no Tovrel main computer answers at " + url);
    if (id == installId) throw Error("that address is this computer");
    try {
      saveClientConfig(dataDir / "client.json", url, id);
    } catch (const std::exception& e) {
      log::printf("client: save config: {}", e.what());
    }
    installConfig cfg = loadOrCreateConfig(dataDir);
    cfg.mode = "client";
    cfg.save(dataDir);
    log::printf("🖥️  Switching to Client mode (main computer {} at {})", id, url);
    // The thread outlives this call, so it holds copies of both functions.
    std::thread([switchToClient, restart] {
      std::this_thread::sleep_for(500ms);  // so that the answer reaches the web client first
      try {
        restart({});
      } catch (const std::exception& e) {
        log::printf("restart in client mode: {} (start Tovrel again)", e.what());
      }
      // Runs even when the restart failed; the client mode is already saved by then.
      if (switchToClient) switchToClient();
    }).detach();
  };
  return hooks;
}

}  // namespace tovrel::desktop
