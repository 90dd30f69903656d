/*
 * Takes print requests from printer choice to a finished, failed or waiting job. A print method
 * picks its printer, gives the connection back, renders, stores the job and calls deliver, which
 * prints directly or passes the job to the printer's agent. Both paths first claim the stored row
 * with markSent, so the row's status decides who sends a job. A job that can't go out yet stays
 * "queued" until Retry or, for an agent printer, agentConnected picks it up. An agent's job ends
 * through agentResult or, without an answer, through its timer.
 */
#include "printing/service.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"
#include "printing/escpos/delivery.h"
#include "printing/render/format.h"
#include "printing/render/render.h"
#include "worker/executor.h"

namespace tovrel::printing {

namespace {

constexpr std::string_view kDirectRefused = "this server can't reach hotel printers; use an agent connection";

// The length test comes before stoi: five digits at most, so 99999 is the largest value and stoi
// can't overflow. "0" and "65536" then fail the range, while "00080" passes as 80.
bool isPortText(std::string_view p) {
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const int n = std::stoi(std::string(p));
  return n >= 1 && n <= 65535;
}

bool isHostText(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  for (char ch : h)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_')) return false;
  return true;
}

bool isV6Text(std::string_view h) {
  if (h.empty() || h.find(':') == std::string_view::npos) return false;
  for (char ch : h)
    if (!(std::isxdigit(static_cast<unsigned char>(ch)) || ch == ':' || ch == '.' || ch == '%')) return false;
  return true;
}

// A network printer is host, host:port, an IPv6 address or [v6]:port: never a URL,
// a path or a port outside 1..65535, so the address can only name a TCP endpoint.
bool validNetworkAddress(std::string_view a) {
  // In "[fe80::1]:9100" close is 8, so "fe80::1" is tested as the address and the text from index
  // 10, "9100", as the port.
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    if (close == std::string_view::npos || !isV6Text(a.substr(1, close - 1))) return false;
    // This return must come before a[close + 1] is read: with "[fe80::1]" that index would be past
    // the end.
    if (close + 1 == a.size()) return true;
    return a[close + 1] == ':' && isPortText(a.substr(close + 2));
  }
  // The number of colons picks the form: none is a host, one is host:port, more is a bare IPv6
  // address. "fe80::1:9100" is therefore read wholly as an address; a port after IPv6 needs the
  // brackets.
  const size_t colon = a.find(':');
  if (colon == std::string_view::npos) return isHostText(a);
  if (a.find(':', colon + 1) != std::string_view::npos) return isV6Text(a);
  return isHostText(a.substr(0, colon)) && isPortText(a.substr(colon + 1));
}

// A spooler queue name travels as one argument of lp; control characters have no
// place in it.
bool validQueueName(std::string_view q) {
  // Read as unsigned char, the bytes of non-ASCII UTF-8 text are 0x80 and above and pass; as
  // negative chars they would fall below 0x20.
  for (unsigned char ch : q)
    if (ch < 0x20 || ch == 0x7F) return false;
  // A leading dash would make lp read the name as an option. front() needs a non-empty name, which
  // SavePrinter ensures by refusing an empty address first.
  return q.front() != '-';
}

std::string stationName(const Printer& p) { return render::upperCase(p.name); }

// Runs f and gives a failure of the database or a renderer the step's context for
// the log; the rules' own errors pass unchanged, since their text is the answer.
template <typename F>
auto step(std::string_view context, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Error& e) {
    // The bare throw passes on the caught exception itself, so an error such as choose's notFound
    // keeps its kind and text through any number of steps.
    if (e.kind() != ErrorKind::Internal && e.kind() != ErrorKind::Unavailable) throw;
    throw wrap(context, e);
  } catch (const std::exception& e) {
    throw wrap(context, e);
  }
}

}  // namespace

Service::Service(std::shared_ptr<db::Pool> pool, ServiceOptions options)
    : pool_(std::move(pool)), options_(std::move(options)) {}

Service::~Service() = default;

// ---- printers and routes ----

std::vector<Printer> Service::ListPrinters() {
  // The connection is acquired inside the step, so a failure to get one carries the same context
  // as a failed query.
  return step("list printers", [&] {
    auto c = pool_->acquire();
    return repo_.listPrinters(*c);
  });
}

// Trimming and lower-casing come before the checks, so " Thermal " is accepted and stored as
// "thermal", and a name of spaces counts as empty.
Printer Service::SavePrinter(Printer p, bool create) {
  p.name = trim(p.name);
  p.address = trim(p.address);
  p.kind = toLower(trim(p.kind));
  p.connection = toLower(trim(p.connection));
  if (p.name.empty() || p.address.empty()) throw invalidInput("name and address are required");
  checkUtf8(p.name, "name");
  checkUtf8(p.address, "address");
  checkMaxChars(p.name, 120, "name");
  checkMaxChars(p.address, 255, "address");
  if (p.kind != "thermal" && p.kind != "a4") throw invalidInput("kind must be thermal or a4");
  if (p.connection == kLocal || p.connection == kNetwork) {
    if (!options_.direct) throw invalidInput(kDirectRefused);
    // A printer moved from an agent to a direct connection must not keep its old agent's id.
    p.agent_id.reset();
  } else if (p.connection == kAgent || p.connection == kAgentNetwork) {
    if (!p.agent_id || trim(*p.agent_id).empty()) throw invalidInput("choose the agent computer this printer is attached to");
    p.agent_id = trim(*p.agent_id);
    if (!isUuid(*p.agent_id)) throw invalidInput("agent_id must be a UUID");
  } else {
    throw invalidInput("unknown connection " + quote(p.connection));
  }
  // The connection decides what the address means: a TCP endpoint for the two network kinds, a
  // spooler queue name for the other two.
  const bool tcp = p.connection == kNetwork || p.connection == kAgentNetwork;
  if (tcp && !validNetworkAddress(p.address))
    throw invalidInput("address must be host or host:port with a port from 1 to 65535");
  if (!tcp && !validQueueName(p.address)) throw invalidInput("address is not a printer queue name");
  // Unlike kind and connection, these two fall back instead of failing: a width of 0 or 72 becomes
  // 80, and any mode but "raster" becomes "text".
  if (p.paper_mm != 58) p.paper_mm = 80;
  if (p.render_mode != "raster") p.render_mode = "text";
  return step("save printer", [&] {
    auto c = pool_->acquire();
    return create ? repo_.insertPrinter(*c, p) : repo_.savePrinter(*c, p);
  });
}

void Service::DeletePrinter(const std::string& id) {
  // The routes and the printer go in one transaction, so a failure between the two deletes can't
  // leave the printer without its routes.
  const bool deleted = step("delete printer", [&] {
    return pool_->transaction([&](db::Tx& tx) { return repo_.deletePrinter(tx.conn(), id); });
  });
  if (!deleted) throw notFound("printer");
}

std::vector<PrintRoute> Service::ListRoutes() {
  return step("list print routes", [&] {
    auto c = pool_->acquire();
    return repo_.listRoutes(*c);
  });
}

void Service::SetRoute(const std::string& rawCategory, const std::optional<std::string>& printerId) {
  // Upper-cased, so that "food" and "FOOD" are one route and match the menu's FOOD.
  const std::string category = render::upperCase(trim(rawCategory));
  if (category.empty()) throw invalidInput("category is required");
  checkUtf8(category, "category");
  checkMaxChars(category, 60, "category");
  step("set print route", [&] {
    // The printer is looked up in the transaction that writes the route, and an unknown id throws
    // before the upsert. Without a printerId the route is deleted, and the caller isn't told
    // whether there was one.
    pool_->transaction([&](db::Tx& tx) {
      if (!printerId) return repo_.deleteRoute(tx.conn(), category);
      if (!repo_.printer(tx.conn(), *printerId)) throw notFound("printer");
      repo_.upsertRoute(tx.conn(), category, *printerId);
    });
  });
}

// ---- choosing and submitting ----

Printer Service::choose(db::Conn& c, const std::string& id, const std::string& kind) {
  // Runs on the caller's connection, so PrintKitchen can check several printers with one. The kind
  // must match because the callers render for it: ESC/POS for "thermal", PDF for "a4".
  std::optional<Printer> p = repo_.printer(c, id);
  if (!p) throw notFound("printer");
  if (!p->active) throw invalidInput("printer " + p->name + " is disabled");
  if (p->kind != kind) throw invalidInput(p->name + " is not a " + kind + " printer");
  return *p;
}

// The job must be stored before deliver, since delivery claims it by the id of its row. The answer
// shows the job as it was stored, "queued", even if delivery has already finished by then.
PrintJob Service::submit(const Printer& p, PrintJob job) {
  job.printer_id = p.id;
  job.ref = cutChars(job.ref, 120);
  PrintJob stored = step("submit print job", [&] {
    auto c = pool_->acquire();
    return repo_.insertJob(*c, job);
  });
  deliver(stored, p);
  // Delivery has made its own copy of the bytes by now, so they can be dropped from the answer.
  stored.payload.clear();
  return stored;
}

PrintJob Service::PrintReceipt(const std::string& printerId, const render::Receipt& receipt, bool openDrawer,
                               uint64_t user) {
  Printer p = step("print receipt", [&] {
    auto c = pool_->acquire();
    return choose(*c, printerId, "thermal");
  });
  // A kick asked of a printer without a drawer is dropped: the receipt still prints.
  const bool kick = openDrawer && p.has_cash_drawer;
  PrintJob job{.kind = "receipt", .ref = receipt.numberValue, .content_type = "escpos", .requested_by = user};
  // Rendering comes before submit, so a renderer that throws fails the request with no job stored.
  // PrintKitchen instead falls back to text when its raster fails.
  job.payload = p.render_mode == "raster"
                    ? step("render receipt", [&] { return render::RenderReceiptRaster(int(p.paper_mm), receipt, kick); })
                    : render::RenderReceipt(int(p.paper_mm), receipt, kick);
  return submit(p, std::move(job));
}

std::optional<std::vector<PrintJob>> Service::PrintKitchen(const std::string& orderId, bool reprint, uint64_t user) {
  // One ticket's worth of lines, grouped by printer and not by category. With FOOD and GRILL
  // routed to one printer and DRINKS to another, an order with a line of each gives two stations,
  // the first with two items.
  struct Station {
    std::string printerId;
    std::vector<render::KitchenItem> items;
  };
  std::vector<Station> stations;
  std::vector<Printer> printers;
  std::vector<KitchenLine> lines;
  step("print kitchen tickets", [&] {
    auto c = pool_->acquire();
    lines = repo_.kitchenLines(*c, orderId);
    if (lines.empty()) throw notFound("order");
    const auto routes = repo_.routeMap(*c);
    std::map<std::string, size_t> stationOf;
    for (const auto& l : lines) {
      // routeMap's keys are upper-cased, so the line's category must be too. A line whose category
      // has no route is left off the tickets.
      auto route = routes.find(render::upperCase(l.category));
      if (route == routes.end()) continue;
      // stations.size() is the index the new station will get, so it is stored before the
      // push_back. For a printer seen earlier, try_emplace keeps the first index and added is
      // false.
      auto [at, added] = stationOf.try_emplace(route->second, stations.size());
      if (added) stations.push_back({route->second, {}});
      stations[at->second].items.push_back({l.name, l.quantity, l.notes});
    }
    // Every station's printer first: one that cannot print fails the request
    // before any ticket is queued, so a retry never cooks twice.
    for (const auto& s : stations) printers.push_back(choose(*c, s.printerId, "thermal"));
  });
  // An order without routed lines answers nullopt, while an order without lines has already thrown
  // notFound.
  if (stations.empty()) return std::nullopt;

  std::vector<PrintJob> jobs;
  // stations, printers and later jobs share one index, so none of them may be reordered or
  // filtered alone. lines.front() exists because an empty order threw above.
  for (size_t i = 0; i < stations.size(); ++i) {
    const Printer& p = printers[i];
    render::KitchenTicket t{.station = stationName(p),
                            .orderNumber = lines.front().orderNumber,
                            .guest = lines.front().guestName.empty() ? "Walk-in" : lines.front().guestName,
                            .server = lines.front().server,
                            .time = lines.front().orderTime,
                            .items = stations[i].items,
                            .reprint = reprint};
    PrintJob job{.kind = "kitchen", .ref = t.orderNumber, .printer_id = p.id, .content_type = "escpos",
                 .requested_by = user};
    if (p.render_mode == "raster") {
      try {
        job.payload = render::RenderKitchenRaster(t, int(p.paper_mm));
      } catch (const std::exception& e) {
        log::printf("🖨️  kitchen ticket for {} printed as text: {}", p.name, e.what());
      }
    }
    // The payload is empty here in text mode or after a failed raster, so a raster problem costs
    // the ticket its look but not its printing.
    if (job.payload.empty()) job.payload = render::RenderKitchenTicket(t, int(p.paper_mm));
    job.ref = cutChars(job.ref, 120);
    jobs.push_back(std::move(job));
  }
  // All tickets are inserted in one transaction, so a failed insert stores none of them. Each job
  // is replaced by its stored form, whose id delivery needs.
  step("submit kitchen tickets", [&] {
    pool_->transaction([&](db::Tx& tx) {
      for (auto& j : jobs) j = repo_.insertJob(tx.conn(), j);
    });
  });
  // Delivery starts after the commit because markSent runs on another connection, which would not
  // see uncommitted rows.
  for (size_t i = 0; i < jobs.size(); ++i) {
    deliver(jobs[i], printers[i]);
    jobs[i].payload.clear();
  }
  return jobs;
}

PrintJob Service::PrintInvoice(const std::string& printerId, const pdf::Invoice& invoice, uint64_t user) {
  Printer p = step("print invoice", [&] {
    auto c = pool_->acquire();
    return choose(*c, printerId, "a4");
  });
  PrintJob job{.kind = "invoice", .ref = invoice.numberValue, .content_type = "pdf", .requested_by = user};
  job.payload = pdf::RenderInvoicePDF(invoice);
  return submit(p, std::move(job));
}

PrintJob Service::PrintTest(const std::string& printerId, uint64_t user) {
  // The test page goes to any printer, active or not, of either kind.
  Printer p = step("print test page", [&] {
    auto c = pool_->acquire();
    auto found = repo_.printer(*c, printerId);
    if (!found) throw notFound("printer");
    return *found;
  });
  PrintJob job{.kind = "test", .requested_by = user};
  if (p.kind == "a4") {
    job.content_type = "pdf";
    job.payload = pdf::RenderTestPDF(p.name);
  } else {
    job.content_type = "escpos";
    std::string detail = fmt::format("{} mm · {}", p.paper_mm, p.render_mode);
    if (p.has_cash_drawer) detail += " · cash drawer";
    const auto now = std::chrono::system_clock::now();
    job.payload = p.render_mode == "raster"
                      ? step("render test page",
                                    [&] { return render::RenderTestPageRaster(p.name, detail, now, int(p.paper_mm)); })
                      : render::RenderTestPage(p.name, detail, now, int(p.paper_mm));
  }
  return submit(p, std::move(job));
}

PrintJob Service::OpenDrawer(const std::string& printerId, uint64_t user) {
  Printer p = step("open drawer", [&] {
    auto c = pool_->acquire();
    return choose(*c, printerId, "thermal");
  });
  // An error here, unlike in PrintReceipt: without a drawer this request has nothing left to do.
  if (!p.has_cash_drawer) throw invalidInput(p.name + " has no cash drawer");
  return submit(p, PrintJob{.kind = "drawer", .content_type = "escpos", .payload = escpos::drawerKickBytes(),
                            .requested_by = user});
}

PrintJob Service::GetJob(const std::string& id) {
  auto job = step("get print job", [&] {
    auto c = pool_->acquire();
    return repo_.job(*c, id);
  });
  if (!job) throw notFound("print job");
  return *job;
}

PrintJob Service::Retry(const std::string& id) {
  PrintJob job;
  Printer p;
  step("retry print job", [&] {
    auto c = pool_->acquire();
    auto found = repo_.job(*c, id);
    if (!found) throw notFound("print job");
    // The printer is looked up before requeue, so a job whose printer is gone keeps its status and
    // its error.
    auto printer = repo_.printer(*c, found->printer_id);
    if (!printer) throw notFound("printer");
    if (!repo_.requeue(*c, id)) throw invalidInput("job already printed");
    // Read again because the first read had no payload and showed the job before requeue. The new
    // created_at also restarts the age that agentConnected compares with agentBacklog.
    job = *repo_.job(*c, id, true);
    p = *printer;
  });
  deliver(job, p);
  job.payload.clear();
  return job;
}

std::vector<PrintJob> Service::RecentJobs() {
  return step("list print jobs", [&] {
    auto c = pool_->acquire();
    return repo_.recentJobs(*c);
  });
}

// ---- delivery ----

void Service::update(const std::string& jobId, const std::function<void(db::Conn&)>& change) {
  // No std::exception leaves here, so a caller that must know the outcome sets a flag inside
  // change, as the two markSent calls do.
  try {
    auto c = pool_->acquire();
    change(*c);
  } catch (const std::exception& e) {
    log::printf("print job {}: {}", jobId, e.what());
  }
}

void Service::deliver(const PrintJob& job, const Printer& p) {
  if (p.connection == kLocal || p.connection == kNetwork) deliverDirect(job, p);
  else if (p.connection == kAgent || p.connection == kAgentNetwork) handOff(job, p);
  // Any other connection leaves the job queued.
}

void Service::deliverDirect(const PrintJob& job, const Printer& p) {
  // The lambda may run after this call has returned, so it copies what it needs: submit clears the
  // payload right after deliver. self keeps the service alive until the delivery is over.
  auto run = [self = shared_from_this(), this, id = job.id, contentType = job.content_type, payload = job.payload, connection = p.connection,
              address = p.address](std::chrono::steady_clock::time_point deadline) {
    // A job that is no longer "queued" is printed or on its way already.
    bool claimed = false;
    // claimed also stays false when the database fails, so nothing is printed without a recorded
    // claim.
    update(id, [&](db::Conn& c) { claimed = repo_.markSent(c, id); });
    if (!claimed) return;
    try {
      if (connection == kLocal) spool::Print(address, contentType, payload);
      else SendNetwork(deadline, address, payload);
    } catch (const std::exception& e) {
      update(id, [&](db::Conn& c) { repo_.markFailed(c, id, e.what()); });
      log::printf("🖨️  job {} failed: {}", id, e.what());
      return;
    }
    update(id, [&](db::Conn& c) { repo_.markDone(c, id); });
  };
  // Without an executor the caller waits for the printing, with the same time limit counted from
  // now.
  if (!options_.delivery) {
    run(std::chrono::steady_clock::now() + options_.deliveryDeadline);
    return;
  }
  worker::Posted posted = options_.delivery->post(worker::Job{
      .name = "print job " + job.id,
      .run = [run](const worker::JobContext& ctx) { run(ctx.deadline()); },
      .deadline = options_.deliveryDeadline});
  // The claim is made inside run, so a refused post leaves the row untouched and Retry can still
  // deliver it.
  if (posted == worker::Posted::Full || posted == worker::Posted::Stopped)
    log::printf("🖨️  job {} stays queued: delivery was not started", job.id);
}

void Service::handOff(const PrintJob& job, const Printer& p) {
  if (!p.agent_id) {
    update(job.id, [&](db::Conn& c) { repo_.failIfQueued(c, job.id, "printer has no agent"); });
    return;
  }
  std::shared_ptr<AgentLink> link;
  {
    // The lock covers only the lookup. The copied shared_ptr keeps the link usable below even if
    // the agent is removed from the map meanwhile.
    std::lock_guard lk(mu_);
    auto agent = agents_.find(*p.agent_id);
    if (agent == agents_.end()) return;  // offline: the job waits for the agent
    link = agent->second;
  }
  // An early exit that spares two status writes; offer can still refuse below if the queue fills
  // after this test.
  if (link->full()) return;  // the agent is behind: the job waits
  // "sent" is written before the agent can see the job, so that however fast it
  // answers, its answer comes after this write and is never overwritten by it.
  bool claimed = false;
  update(job.id, [&](db::Conn& c) { claimed = repo_.markSent(c, job.id); });
  if (!claimed) return;  // printed already, or another hand-off took it
  // Armed before the agent can answer, so that its answer always finds the timer.
  timers_.arm(job.id, options_.agentAnswer, [this, id = job.id] {
    // failIfSent tests the status, so a timer that fires just after an answer was stored changes
    // nothing.
    update(id, [&](db::Conn& c) { repo_.failIfSent(c, id, "no response from the print agent"); });
  });
  AgentJob message{.jobId = job.id,
                   .contentType = job.content_type,
                   .data = job.payload,
                   .targetType = p.connection == kAgent ? "local" : "network",
                   .target = p.address};
  // Once accepted, the job stays "sent" with its timer running until agentResult or the timeout.
  if (link->offer(std::move(message))) return;
  // Filled up meanwhile, or the connection ended: the job waits as "queued".
  timers_.cancel(job.id);
  update(job.id, [&](db::Conn& c) { repo_.unsend(c, job.id); });
}

// ---- print agents ----

std::map<std::string, std::vector<AgentPrinter>> Service::Discovered() {
  std::lock_guard lk(mu_);
  return reported_;
}

void Service::agentConnected(const std::shared_ptr<AgentLink>& link, const std::string& os,
                             std::vector<AgentPrinter> printers) {
  const std::string device = link->deviceId();
  // Counted now because printers is moved away before the log line needs the number.
  const size_t count = printers.size();
  {
    std::lock_guard lk(mu_);
    // A second greeting on the same link must not stop that link, hence the comparison.
    if (auto old = agents_.find(device); old != agents_.end() && old->second != link) old->second->stop();
    // Registered before the waiting jobs are read. A job stored meanwhile either finds this link
    // in handOff or is already in the table for the query below; if both happen, markSent lets
    // only one of them send it.
    agents_[device] = link;
    reported_[device] = std::move(printers);
  }
  log::printf("🖨️  Print agent {} connected ({}, {} printers)", device, os, count);

  std::vector<Printer> mine;
  std::vector<Repository::QueuedJob> waiting;
  try {
    auto c = pool_->acquire();
    mine = repo_.agentPrinters(*c, device);
    std::vector<std::string> ids;
    for (const auto& p : mine) ids.push_back(p.id);
    if (!ids.empty()) waiting = repo_.queuedJobs(*c, ids, options_.agentBacklog);
  } catch (const std::exception& e) {
    // The agent stays registered after a failed read: it still gets new jobs, and the waiting ones
    // stay "queued".
    log::printf("print agent {}: {}", device, e.what());
    return;
  }
  for (const auto& w : waiting) {
    // With the default backlog of 600 seconds, a job 9 minutes old is sent and one 11 minutes old
    // is failed. failIfQueued spares a job that another hand-off has claimed since the query.
    if (!w.fresh) {
      update(w.job.id,
             [&](db::Conn& c) { repo_.failIfQueued(c, w.job.id, "expired while the print agent was offline"); });
      continue;
    }
    for (const auto& p : mine)
      if (p.id == w.job.printer_id) handOff(w.job, p);
  }
}

void Service::agentDisconnected(const std::shared_ptr<AgentLink>& link) {
  {
    std::lock_guard lk(mu_);
    auto it = agents_.find(link->deviceId());
    // The comparison protects a reconnected device: when link B has replaced link A, A's late
    // disconnect finds B here and must not remove it. Jobs already "sent" are left to their
    // timers.
    if (it == agents_.end() || it->second != link) return;
    agents_.erase(it);
    reported_.erase(link->deviceId());
  }
  log::printf("🖨️  Print agent {} disconnected", link->deviceId());
}

void Service::agentResult(const std::string& deviceId, const std::string& jobId, const std::string& status,
                          const std::string& error) {
  if (!isUuid(jobId)) return;
  try {
    auto c = pool_->acquire();
    // Any status but "done" counts as a failure. Because applyResult also accepts a "failed" job,
    // a "done" that arrives after the timeout can still correct it.
    if (repo_.applyResult(*c, jobId, deviceId, status == "done", error) == Repository::ResultApplied::NotItsJob) {
      log::printf("🖨️  print agent {}: result for job {} ignored: not a job of its printers", deviceId, jobId);
      return;
    }
  } catch (const std::exception& e) {
    log::printf("print agent {} result: {}", deviceId, e.what());
    return;
  }
  // Cancelled only after the result is stored. If the database fails, the timer remains to end the
  // job, which could otherwise stay "sent"; a result for another agent's job also returns before
  // it can stop that timer.
  timers_.cancel(jobId);
}

void Service::DisconnectAgent(const std::string& deviceId) {
  std::lock_guard lk(mu_);
  auto it = agents_.find(deviceId);
  if (it == agents_.end()) return;
  it->second->stop();
  // Removed at once, so new jobs wait as "queued", and a later agentDisconnected for this link
  // finds no entry and does nothing.
  agents_.erase(it);
  reported_.erase(deviceId);
}

}  // namespace tovrel::printing
