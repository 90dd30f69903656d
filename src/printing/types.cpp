/*
 * Turns the print records into JSON objects through to_json overloads, which nlohmann::json finds
 * by argument-dependent lookup, so they must stay in the records' own namespace.
 */
#include "printing/types.h"

#include <nlohmann/json.hpp>

namespace tovrel::printing {

namespace {
// An absent value becomes an explicit null, so the key stays in the object and a reader can tell
// "not set" from an empty string.
nlohmann::json orNull(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
}  // namespace

void to_json(nlohmann::json& j, const Printer& p) {
  j = {{"id", p.id},
       {"name", p.name},
       {"kind", p.kind},
       {"connection", p.connection},
       {"address", p.address},
       {"agent_id", orNull(p.agent_id)},
       {"paper_mm", p.paper_mm},
       {"render_mode", p.render_mode},
       {"has_cash_drawer", p.has_cash_drawer},
       {"active", p.active},
       {"created_at", p.created_at},
       {"updated_at", p.updated_at}};
}

void to_json(nlohmann::json& j, const PrintRoute& r) {
  j = {{"id", r.id}, {"category", r.category}, {"printer_id", r.printer_id}};
}

void to_json(nlohmann::json& j, const PrintJob& job) {
  // The payload stays out because it holds raw rendered bytes, and dump() throws by default on a
  // string that is not valid UTF-8.
  j = {{"id", job.id},
       {"kind", job.kind},
       {"ref", job.ref},
       {"printer_id", job.printer_id},
       {"status", job.status},
       {"attempts", job.attempts},
       {"last_error", job.last_error},
       {"content_type", job.content_type},
       {"requested_by", job.requested_by},
       {"created_at", job.created_at},
       {"sent_at", orNull(job.sent_at)},
       {"done_at", orNull(job.done_at)}};
}

void to_json(nlohmann::json& j, const AgentPrinter& p) { j = {{"name", p.name}, {"is_default", p.is_default}}; }

}  // namespace tovrel::printing
