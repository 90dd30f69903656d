// The print queue's records: printers, print routes, print jobs and the printers a
// print agent reports. Plain values; a job's payload never goes into JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tovrel::printing {

// How a printer is reached: the main computer's spooler ("local"), raw TCP
// ("network"), or through a print agent ("agent", "agent_network").
inline constexpr const char* kLocal = "local";
inline constexpr const char* kNetwork = "network";
inline constexpr const char* kAgent = "agent";
inline constexpr const char* kAgentNetwork = "agent_network";

struct Printer {
  std::string id;
  std::string name;
  std::string kind;        // "thermal" or "a4"
  std::string connection;  // kLocal, kNetwork, kAgent, kAgentNetwork
  std::string address;     // spooler queue name or host[:port]
  std::optional<std::string> agent_id;
  int64_t paper_mm = 80;
  std::string render_mode = "text";  // "text" or "raster"
  bool has_cash_drawer = false;
  bool active = true;
  std::string created_at;
  std::string updated_at;
};

struct PrintRoute {
  std::string id;
  std::string category;  // upper-cased
  std::string printer_id;
};

struct PrintJob {
  std::string id;
  std::string kind;  // "receipt", "kitchen", "invoice", "test", "drawer"
  std::string ref;
  std::string printer_id;
  std::string status;  // "queued", "sent", "done", "failed"
  int64_t attempts = 0;
  std::string last_error;
  std::string content_type;  // "escpos" or "pdf"
  std::string payload;       // the rendered bytes; never in JSON
  uint64_t requested_by = 0;
  std::string created_at;
  std::optional<std::string> sent_at;
  std::optional<std::string> done_at;
};

// A printer an agent computer reported.
struct AgentPrinter {
  std::string name;
  bool is_default = false;
};

void to_json(nlohmann::json& j, const Printer& p);
void to_json(nlohmann::json& j, const PrintRoute& r);
void to_json(nlohmann::json& j, const PrintJob& job);
void to_json(nlohmann::json& j, const AgentPrinter& p);

}  // namespace tovrel::printing
