// The print queue's tables: printers, print_routes and print_jobs, and the one read
// of the restaurant's orders that kitchen tickets need. Every function runs on the
// connection it is given, so the service decides what shares a transaction.
// Stateless.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "printing/types.h"

namespace tovrel::printing {

// One line of a restaurant order as its kitchen ticket needs it.
struct KitchenLine {
  std::string name;
  double quantity = 0;
  std::string notes;
  std::string category;  // the menu item's category
  std::string orderNumber;
  std::string guestName;
  std::string server;  // the name of the user who took the order, or ""
  std::chrono::system_clock::time_point orderTime;
};

class Repository {
 public:
  // ---- printers ----
  std::vector<Printer> listPrinters(db::Conn& c);
  std::optional<Printer> printer(db::Conn& c, const std::string& id);
  // A new printer with a new id.
  Printer insertPrinter(db::Conn& c, const Printer& p);
  // Writes every column of printer p.id, creating it with that id when there is none.
  Printer savePrinter(db::Conn& c, const Printer& p);
  // Deletes the printer's routes and the printer; false when there was no printer.
  bool deletePrinter(db::Conn& c, const std::string& id);
  // The active printers of an agent computer.
  std::vector<Printer> agentPrinters(db::Conn& c, const std::string& agentId);

  // ---- routes ----
  std::vector<PrintRoute> listRoutes(db::Conn& c);
  void upsertRoute(db::Conn& c, const std::string& category, const std::string& printerId);
  void deleteRoute(db::Conn& c, const std::string& category);
  // Category (upper-cased) to printer id.
  std::map<std::string, std::string> routeMap(db::Conn& c);

  // ---- kitchen ----
  // The order's lines by the time they were added, then by name.
  std::vector<KitchenLine> kitchenLines(db::Conn& c, const std::string& orderId);

  // ---- jobs ----
  // Inserts the job "queued" and answers it as stored (the payload kept).
  PrintJob insertJob(db::Conn& c, const PrintJob& job);
  // Without the payload unless withPayload.
  std::optional<PrintJob> job(db::Conn& c, const std::string& id, bool withPayload = false);
  // Created in the last 24 hours, newest first, at most 100; without payloads.
  std::vector<PrintJob> recentJobs(db::Conn& c);
  // The "queued" jobs of these printers, oldest first, with payloads; fresh when
  // created at most maxAge ago.
  struct QueuedJob {
    PrintJob job;
    bool fresh = false;
  };
  std::vector<QueuedJob> queuedJobs(db::Conn& c, const std::vector<std::string>& printerIds,
                                    std::chrono::seconds maxAge);
  // A "queued" job turns "sent" with sent_at = now and attempts + 1; false when
  // the job was not "queued" (done, or taken by another delivery).
  bool markSent(db::Conn& c, const std::string& id);
  // Undoes markSent for a job that could not be handed over after all.
  void unsend(db::Conn& c, const std::string& id);
  // These leave a "done" job alone.
  void markDone(db::Conn& c, const std::string& id);
  void markFailed(db::Conn& c, const std::string& id, const std::string& error);
  // "failed" only while the job is still "sent" (an agent that never answered),
  // or still "queued" (a job that cannot reach its agent).
  void failIfSent(db::Conn& c, const std::string& id, const std::string& error);
  void failIfQueued(db::Conn& c, const std::string& id, const std::string& error);
  // An agent's result, for a job of one of that agent's printers that is "sent",
  // "failed" or "queued".
  enum class ResultApplied { Changed, Unchanged, NotItsJob };
  ResultApplied applyResult(db::Conn& c, const std::string& id, const std::string& agentId, bool done,
                            const std::string& error);
  // "queued" again with created_at = now and no error, unless the job is "done";
  // false when no row changed.
  bool requeue(db::Conn& c, const std::string& id);
};

}  // namespace tovrel::printing
