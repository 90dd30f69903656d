// The print queue: printers, print routes and print jobs. A request picks the
// printer, renders the document into printer bytes (receipts and kitchen tickets in
// ESC/POS, invoices and A4 test pages as PDF), stores the job "queued" and hands it
// to delivery, which the request never waits for: spooler and network printers are
// served on the delivery executor, agent printers through their agent's queue.
// Shared by all requests; the agent maps are guarded by one mutex, under which no
// database call is made; the job timers have a lock of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "printing/agents.h"
#include "printing/pdf/pdf.h"
#include "printing/render/types.h"
#include "printing/repository.h"
#include "printing/types.h"

namespace tovrel::worker {
class Executor;
}

namespace tovrel::printing {

struct ServiceOptions {
  // Whether this server may reach printers itself (spooler and raw TCP).
  bool direct = false;
  // Where direct deliveries run; null: on the caller's thread (tools and tests).
  std::shared_ptr<worker::Executor> delivery;
  // A direct delivery's time, and how long an agent may take to answer a job.
  std::chrono::milliseconds deliveryDeadline{30000};
  std::chrono::milliseconds agentAnswer{30000};
  // Jobs older than this when their agent connects are given up.
  std::chrono::seconds agentBacklog{600};
};

// A device token and the client's address to the paired device's id; throws when
// the token is not a device's. Wired by the pairing module for the agent socket.
using AuthenticateAgentFn = std::function<std::string(const std::string& token, const std::string& clientIp)>;

class Service : public std::enable_shared_from_this<Service> {
 public:
  // Always owned by a shared_ptr: deliveries keep the service alive while they run.
  Service(std::shared_ptr<db::Pool> pool, ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // ---- printers and routes ----
  std::vector<Printer> ListPrinters();
  // Checks and normalises p; create gives it a new id, otherwise every column of
  // p.id is written (an id no printer has creates the printer with it).
  Printer SavePrinter(Printer p, bool create);
  // With its routes; "not found" when there was none.
  void DeletePrinter(const std::string& id);
  std::vector<PrintRoute> ListRoutes();
  // Stored upper-cased; no printer deletes the category's route.
  void SetRoute(const std::string& category, const std::optional<std::string>& printerId);

  // ---- jobs ----
  PrintJob PrintReceipt(const std::string& printerId, const render::Receipt& receipt, bool openDrawer, uint64_t user);
  // One job per routed station; nullopt when no line of the order has a route.
  // Every station's printer is chosen before any job is stored: all tickets or none.
  std::optional<std::vector<PrintJob>> PrintKitchen(const std::string& orderId, bool reprint, uint64_t user);
  PrintJob PrintInvoice(const std::string& printerId, const pdf::Invoice& invoice, uint64_t user);
  PrintJob PrintTest(const std::string& printerId, uint64_t user);
  PrintJob OpenDrawer(const std::string& printerId, uint64_t user);
  PrintJob GetJob(const std::string& id);
  // Queues a job that is not "done" again and delivers it.
  PrintJob Retry(const std::string& id);
  std::vector<PrintJob> RecentJobs();

  // ---- print agents ----
  // The printers every connected agent reported, by device id.
  std::map<std::string, std::vector<AgentPrinter>> Discovered();
  // After the agent's greeting: registers it (replacing an earlier connection of the
  // device) and hands it the jobs waiting for its printers.
  void agentConnected(const std::shared_ptr<AgentLink>& link, const std::string& os,
                      std::vector<AgentPrinter> printers);
  void agentDisconnected(const std::shared_ptr<AgentLink>& link);
  // status "done" or anything else (failed, with error). Only for a job of one of
  // the device's own printers; any other job id is ignored and logged.
  void agentResult(const std::string& deviceId, const std::string& jobId, const std::string& status,
                   const std::string& error);
  // The device was revoked: its connection is told to stop.
  void DisconnectAgent(const std::string& deviceId);

  AuthenticateAgentFn authenticate;

 private:
  Printer choose(db::Conn& c, const std::string& id, const std::string& kind);
  PrintJob submit(const Printer& p, PrintJob job);
  void deliver(const PrintJob& job, const Printer& p);
  void deliverDirect(const PrintJob& job, const Printer& p);
  void handOff(const PrintJob& job, const Printer& p);
  // Status changes made off the request: a failure is only logged.
  void update(const std::string& jobId, const std::function<void(db::Conn&)>& change);

  std::shared_ptr<db::Pool> pool_;
  ServiceOptions options_;
  Repository repo_;

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<AgentLink>> agents_;  // by device id
  std::map<std::string, std::vector<AgentPrinter>> reported_;
  JobTimers timers_;
};

}  // namespace tovrel::printing
