#include "printing/agent_socket.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/log.h"
#include "base/random.h"
#include "http/websocket.h"

namespace tovrel::printing {

using nlohmann::json;

namespace {

// A member that is absent or null stays empty; one of another type spoils the message.
bool textMember(const json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool printersMember(const json& j, std::vector<AgentPrinter>& out) {
  auto it = j.find("printers");
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const json& p : *it) {
    if (!p.is_object()) return false;
    AgentPrinter printer;
    if (!textMember(p, "name", printer.name)) return false;
    auto def = p.find("is_default");
    if (def != p.end() && !def->is_null()) {
      if (!def->is_boolean()) return false;
      printer.is_default = def->get<bool>();
    }
    out.push_back(std::move(printer));
  }
  return true;
}

// One agent connection: its device, and the link registered after its greeting.
// The handlers run one at a time on the work pool; next() runs on the socket's
// thread, hence the lock around the link.
class AgentConnection : public std::enable_shared_from_this<AgentConnection> {
 public:
  AgentConnection(std::shared_ptr<Service> svc, std::string device) : svc_(std::move(svc)), device_(std::move(device)) {}

  http::WebSocketHandlers handlers() {
    auto self = shared_from_this();
    return {.onOpen = {},
            .onText = [self](const std::shared_ptr<http::WebSocket>& ws, std::string text) { self->received(ws, text); },
            .onClose = [self](const std::shared_ptr<http::WebSocket>&, const http::WebSocketEnd& end) { self->ended(end); },
            .pull = [self] { return self->next(); }};
  }

 private:
  void received(const std::shared_ptr<http::WebSocket>& ws, const std::string& text) {
    if (refused_) return;
    auto msg = decodeAgentMessage(text);
    if (!link()) {
      // Only a greeting opens the conversation; anything else ends it without a word.
      if (!msg || msg->type != "hello") {
        refused_ = true;
        ws->close();
        return;
      }
      auto link = std::make_shared<AgentLink>(device_);
      link->onSignal([weakWs = std::weak_ptr<http::WebSocket>(ws), weakLink = std::weak_ptr<AgentLink>(link)] {
        auto socket = weakWs.lock();
        if (!socket) return;
        auto l = weakLink.lock();
        if (!l || l->stopped()) socket->close();  // replaced by a newer connection, or revoked
        else socket->wake();
      });
      {
        std::lock_guard lk(mu_);
        link_ = link;
      }
      svc_->agentConnected(link, msg->os, std::move(msg->printers));
      return;
    }
    // Garbage and other types are ignored; the agent stays connected.
    if (msg && msg->type == "result") svc_->agentResult(device_, msg->jobId, msg->status, msg->error);
  }

  void ended(const http::WebSocketEnd& end) {
    if (auto l = link()) {
      // Stopped first, so that a hand-off racing with the end finds it closed
      // and leaves its job queued rather than sent to nobody.
      l->stop();
      svc_->agentDisconnected(l);
    }
    if (!end.quiet) log::printf("print agent {}: {}", device_, end.error);
  }

  std::optional<std::string> next() {
    auto l = link();
    if (!l) return std::nullopt;
    auto job = l->take(std::chrono::milliseconds(0));
    if (!job) return std::nullopt;
    return jobFrame(*job);
  }

  std::shared_ptr<AgentLink> link() {
    std::lock_guard lk(mu_);
    return link_;
  }

  std::shared_ptr<Service> svc_;
  const std::string device_;
  bool refused_ = false;  // handlers only
  std::mutex mu_;
  std::shared_ptr<AgentLink> link_;
};

}  // namespace

std::optional<AgentMessage> decodeAgentMessage(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  AgentMessage m;
  if (!textMember(j, "type", m.type) || !textMember(j, "os", m.os) || !textMember(j, "job_id", m.jobId) ||
      !textMember(j, "status", m.status) || !textMember(j, "error", m.error) || !printersMember(j, m.printers))
    return std::nullopt;
  auto protocol = j.find("protocol");
  if (protocol != j.end() && !protocol->is_null() && !protocol->is_number_integer()) return std::nullopt;
  return m;
}

std::string jobFrame(const AgentJob& job) {
  json target = job.targetType == "local" ? json{{"type", "local"}, {"name", job.target}}
                                          : json{{"type", "network"}, {"address", job.target}};
  return json{{"type", "job"},
              {"job_id", job.jobId},
              {"target", std::move(target)},
              {"content_type", job.contentType},
              {"data", base64Std(job.data)}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

void RegisterAgentSocket(const http::RouteGroup& g, std::shared_ptr<Service> svc, AgentSocketOptions options) {
  g.GET("/agents/ws", [svc, options](http::Context& c) {
    const std::string token = c.req.headers.get("X-Device-Token");
    std::string device;
    if (!token.empty() && svc->authenticate) {
      try {
        device = svc->authenticate(token, c.req.clientIP());
      } catch (const Error& e) {
        // A device check that could not be made is worth a line; a refusal is not.
        if (e.kind() == ErrorKind::Unavailable || !e.code().empty())
          log::printf("print agent from {} refused: {}", c.req.clientIP(), e.what());
      } catch (const std::exception& e) {
        log::printf("print agent from {} refused: {}", c.req.clientIP(), e.what());
      }
    }
    if (device.empty()) {
      c.res.error(401, "device_not_paired");
      return;
    }
    auto conn = std::make_shared<AgentConnection>(svc, device);
    c.res.upgradeWebSocket(conn->handlers(), http::WebSocketOptions{.readLimit = options.readLimit,
                                                                    .idleTimeout = options.readDeadline,
                                                                    .pingInterval = options.pingInterval,
                                                                    .pingTimeout = options.pingTimeout,
                                                                    .writeTimeout = options.writeTimeout,
                                                                    .firstMessageTimeout = options.firstMessage,
                                                                    .blockingHandlers = true});
  });
}

}  // namespace tovrel::printing
