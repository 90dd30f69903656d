// The print queue over HTTP against the assembled server and a real database, with
// loopback TCP listeners standing in for network printers: saving printers and
// routes, the texts of refused requests, kitchen routing, and delivery.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/random.h"
#include "printing/escpos/escpos.h"
#include "printing/escpos/test_printer.h"
#include "printing/render/render.h"
#include "support/api_server.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tovrel::printing {
namespace {

using nlohmann::json;
using printing::testing::LoopbackPrinter;
using tovrel::testing::ApiResponse;
using tovrel::testing::ApiServer;
using tovrel::testing::eventually;

// Gives the first entry of the error list, or empty text when the list is empty, so that a
// comparison with the expected text fails and shows the difference.
std::string errorOf(const ApiResponse& r) {
  return r.body.is_object() && r.body["errors"].is_array() && !r.body["errors"].empty()
             ? r.body["errors"][0].get<std::string>()
             : "";
}

// An address nothing listens on: a port that was bound and let go.
std::string refusedAddress() {
  LoopbackPrinter gone;
  std::string a = gone.address();
  gone.finish();
  return a;
}

struct PrintApi : ::testing::Test {
  // Each test gets a server of its own, because the fixture is built anew for every test. Direct
  // printing is switched on since most printers here use the "network" or "local" connection,
  // which a server without it refuses.
  ApiServer server{[](app::Options& o) { o.DirectPrinting = true; }};
  // Declared after the server because members are initialised in this order and the token comes
  // from the running server.
  std::string admin = server.adminToken();

  ApiResponse call(const std::string& method, const std::string& path, const json& body = nullptr) {
    return server.call(method, "/api/v1" + path, body, admin);
  }
  // Saves a thermal network printer and returns it as stored, with its id. The extra keys are laid
  // over the defaults, so they can replace the kind or the connection as well as add settings. It
  // expects success; tests of refusals use call() directly.
  json printer(const std::string& name, const std::string& address, json extra = json::object()) {
    json b = {{"name", name}, {"kind", "thermal"}, {"connection", "network"}, {"address", address}};
    b.update(extra);
    ApiResponse r = call("POST", "/printers", b);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.data();
  }
  // The printer is passed as JSON so that a test can send null, which removes the category's
  // route.
  std::string route(const std::string& category, const json& printerId) {
    ApiResponse r = call("PUT", "/print-routes", {{"category", category}, {"printer_id", printerId}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.raw;
  }
  json job(const std::string& id) { return call("GET", "/print-jobs/" + id).data(); }
  // Waits until the job leaves "queued" and "sent".
  json settled(const std::string& id) {
    // The last state polled is kept outside the lambda, so it is there to print on a time-out and
    // to return. A failed job counts as settled too: callers must check which of the two ends it
    // reached.
    json j;
    EXPECT_TRUE(eventually([&] {
      j = job(id);
      return j["status"] == "done" || j["status"] == "failed";
    })) << j.dump();
    return j;
  }
  // Asks the database itself, so a job that was stored in spite of an error response is noticed.
  int64_t jobCount() { return server.db().pool().exec("SELECT count(*) FROM print_jobs").front().get<int64_t>(0); }

  // An order whose lines are added a second apart, in the order given: {name, category, note}.
  std::string order(const std::vector<std::array<std::string, 3>>& lines, const std::string& guest = "") {
    auto& db = server.db().pool();
    // A fresh address for every order lets one test create several orders without two users
    // sharing an email. The name is what the kitchen ticket is later searched for.
    uint64_t user = db.exec("INSERT INTO users (email, name, password_hash) VALUES ($1, 'Nimal', 'x') RETURNING id",
                            newUuid() + "@hotel.test")
                        .front()
                        .get<uint64_t>(0);
    // An empty guest name is stored as NULL; the ticket then reads "Walk-in".
    std::string id = db.exec("INSERT INTO pos_orders (order_number, order_type, guest_name, created_by) "
                             "VALUES ($1, 'DINE_IN', NULLIF($2, ''), $3) RETURNING id::text",
                             "POS-" + newUuid().substr(0, 8), guest, user)
                         .front()
                         .get<std::string>(0);
    int i = 0;
    for (const auto& [name, category, note] : lines) {
      // The category belongs to the menu item and not to the order line, so every line gets a menu
      // item of its own. Routing has to find the category through it.
      std::string menu = db.exec("INSERT INTO menu_items (name, code, category, price) VALUES ($1, $2, $3, 100) "
                                 "RETURNING id::text",
                                 name, newUuid().substr(0, 12), category)
                             .front()
                             .get<std::string>(0);
      db.exec("INSERT INTO pos_order_items (order_id, menu_item_id, name, quantity, unit_price, amount, notes, "
              "created_at) VALUES ($1::uuid, $2::uuid, $3, 2, 100, 200, NULLIF($4, ''), "
              "now() - interval '1 hour' + $5 * interval '1 second')",
              id, menu, name, note, i++);
    }
    return id;
  }
};

TEST_F(PrintApi, PrintersAreSavedByTheRules) {
  const std::string agent = newUuid();
  // Values that are merely unsuitable are corrected and not refused: the spaces go, 76 mm becomes
  // 80 and "bitmap" becomes "text". A value of the wrong JSON type, such as the paper width as
  // text, is an error further down.
  json saved = printer(" Bar ", " 127.0.0.1:9100 ", {{"paper_mm", 76}, {"render_mode", "bitmap"}, {"agent_id", agent}});
  EXPECT_EQ(saved["name"], "Bar");
  EXPECT_EQ(saved["address"], "127.0.0.1:9100");
  EXPECT_EQ(saved["paper_mm"], 80);
  EXPECT_EQ(saved["render_mode"], "text");
  EXPECT_TRUE(saved["agent_id"].is_null());  // cleared for a printer this server reaches
  EXPECT_TRUE(saved["active"]);
  EXPECT_EQ(printer("Narrow", "printer.local", {{"paper_mm", 58}, {"render_mode", "raster"}})["paper_mm"], 58);

  const json base = {{"name", "P"}, {"kind", "thermal"}, {"connection", "network"}, {"address", "10.0.0.5"}};
  // Each case is a valid printer with one rule broken, so the error can only come from the changed
  // keys. The base is copied, so changes don't add up from case to case.
  auto with = [&](json change) {
    json b = base;
    b.update(change);
    return b;
  };
  const std::string badAddress = "invalid input: address must be host or host:port with a port from 1 to 65535";
  struct Case {
    json body;
    std::string error;
  } cases[] = {
      {with({{"name", "  "}}), "invalid input: name and address are required"},
      {with({{"address", ""}}), "invalid input: name and address are required"},
      {with({{"kind", "laser"}}), "invalid input: kind must be thermal or a4"},
      {with({{"connection", "usb"}}), "invalid input: unknown connection \"usb\""},
      {with({{"connection", "agent"}}), "invalid input: choose the agent computer this printer is attached to"},
      {with({{"connection", "agent_network"}, {"agent_id", "pc-1"}}), "invalid input: agent_id must be a UUID"},
      {with({{"address", "http://10.0.0.5:9100"}}), badAddress},
      {with({{"address", "10.0.0.5:0"}}), badAddress},
      {with({{"address", "10.0.0.5:65536"}}), badAddress},
      {with({{"address", "10.0.0.5/print"}}), badAddress},
      {with({{"address", "10.0.0.5:"}}), badAddress},
      {with({{"connection", "agent_network"}, {"agent_id", agent}, {"address", "a b:9100"}}), badAddress},
      {with({{"paper_mm", "80"}}), "paper_mm must be a whole number"},
  };
  // The whole message is compared, prefix included: the case with the wrong JSON type is the one
  // that has no "invalid input: " in front.
  for (const auto& c : cases) {
    ApiResponse r = call("POST", "/printers", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(errorOf(r), c.error) << c.body.dump();
  }
  // Addresses that name a TCP endpoint, and a spooler queue.
  for (const char* a : {"printer.local:9101", "fe80::1", "[fe80::1]:9100", "kitchen-printer"})
    EXPECT_EQ(call("POST", "/printers", with({{"address", a}})).status, 200) << a;
  // For "local" and "agent" the address is the name of a print queue, so the host and port rule
  // doesn't apply: "EPSON TM" with its space is accepted here, while "a b:9100" was refused for an
  // agent's network printer.
  EXPECT_EQ(call("POST", "/printers", with({{"connection", "local"}, {"address", "Kitchen_Queue"}})).status, 200);
  EXPECT_EQ(call("POST", "/printers", with({{"connection", "agent"}, {"agent_id", agent}, {"address", "EPSON TM"}}))
                .status,
            200);

  // PUT writes every column, creating the printer under an id none has.
  const std::string id = newUuid();
  ApiResponse put = call("PUT", "/printers/" + id, with({{"name", "Office"}, {"kind", "a4"}, {"active", false}}));
  ASSERT_EQ(put.status, 200) << put.raw;
  EXPECT_EQ(put.data()["id"], id);
  EXPECT_FALSE(put.data()["active"]);
  // This body says nothing of "active", which the PUT before had set to false. It comes back true,
  // so a key left out takes its default and doesn't keep the stored value. Clients have to send
  // the complete printer.
  put = call("PUT", "/printers/" + id, with({{"name", "Office 2"}}));
  EXPECT_EQ(put.data()["name"], "Office 2");
  EXPECT_EQ(put.data()["kind"], "thermal");
  EXPECT_TRUE(put.data()["active"]);
  EXPECT_EQ(call("PUT", "/printers/nope", base).raw.find("invalid id") != std::string::npos, true);

  // Listed by name for any signed-in user.
  ApiResponse list = server.call("GET", "/api/v1/printers", nullptr, server.tokenWith({}));
  ASSERT_EQ(list.status, 200) << list.raw;
  // By now there are also "Narrow", "Office 2" and several printers named "P"; "Bar" comes first
  // among them by name.
  EXPECT_EQ(list.data()["printers"][0]["name"], "Bar");
}

TEST_F(PrintApi, ADirectPrinterNeedsAServerThatReachesPrinters) {
  // A second server with the default options, next to the fixture's own, which does print
  // directly. The request itself is well formed, so only the connection can be the reason for the
  // refusal.
  ApiServer agentsOnly;
  ApiResponse r = agentsOnly.call("POST", "/api/v1/printers",
                                  {{"name", "P"}, {"kind", "thermal"}, {"connection", "local"}, {"address", "q"}},
                                  agentsOnly.adminToken());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "invalid input: this server can't reach hotel printers; use an agent connection");
}

TEST_F(PrintApi, RoutesAreStoredUpperCasedAndGoWithTheirPrinter) {
  std::string a = printer("A", "10.0.0.1")["id"], b = printer("B", "10.0.0.2")["id"];
  route(" food ", a);
  route("FOOD", b);  // the same route: its printer is replaced
  route("drinks", a);
  json routes = call("GET", "/print-routes").data()["routes"];
  // Three calls, two routes: " food " and "FOOD" are trimmed and upper-cased to the same key.
  ASSERT_EQ(routes.size(), 2u) << routes.dump();
  // DRINKS was saved last but is listed first, so the order is by category and not by time.
  EXPECT_EQ(routes[0]["category"], "DRINKS");
  EXPECT_EQ(routes[1]["category"], "FOOD");
  EXPECT_EQ(routes[1]["printer_id"], b);

  ApiResponse r = call("PUT", "/print-routes", {{"category", " "}, {"printer_id", a}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "invalid input: category is required");
  // The id is well formed but belongs to no printer, hence 404 and not the 400 of malformed input.
  r = call("PUT", "/print-routes", {{"category", "BAR"}, {"printer_id", newUuid()}});
  EXPECT_EQ(r.status, 404);
  // The category is normalised for deleting as well, so "Drinks" finds DRINKS. What remains is
  // FOOD with printer B, which the next step removes along with its printer.
  route("Drinks", nullptr);  // a null printer deletes the route
  EXPECT_EQ(call("GET", "/print-routes").data()["routes"].size(), 1u);

  // Deleting a printer takes its routes with it.
  EXPECT_EQ(call("DELETE", "/printers/" + b).status, 200);
  EXPECT_TRUE(call("GET", "/print-routes").data()["routes"].empty());
  EXPECT_EQ(call("DELETE", "/printers/" + b).status, 404);
  EXPECT_EQ(errorOf(call("DELETE", "/printers/12")), "invalid id");
}

TEST_F(PrintApi, RefusedJobsSayWhyAndCreateNothing) {
  // One printer for each reason to refuse: Bar is active and thermal but has no drawer, Terrace is
  // switched off, and Office is of the other kind. None is ever contacted, so their addresses need
  // no listener.
  std::string bar = printer("Bar", "10.0.0.1")["id"];
  std::string off = printer("Terrace", "10.0.0.2", {{"active", false}})["id"];
  std::string a4 = printer("Office", "10.0.0.3", {{"kind", "a4"}})["id"];
  const json receipt = {{"numberValue", "R-1"}};
  // The cases run from the request to the printer: unknown kind, missing or malformed keys, an id
  // that no printer has, and last a printer that exists but can't take the job. A malformed id
  // gives 400, an unknown one 404.
  struct Case {
    json body;
    int status;
    std::string error;
  } cases[] = {
      {{{"kind", "fax"}}, 400, "unknown kind"},
      {json::object(), 400, "unknown kind"},
      {{{"kind", "kitchen"}}, 400, "order_id is required"},
      {{{"kind", "kitchen"}, {"order_id", newUuid()}}, 404, "order not found"},
      {{{"kind", "receipt"}, {"receipt", receipt}}, 400, "printer_id is required"},
      {{{"kind", "receipt"}, {"printer_id", "x1"}, {"receipt", receipt}}, 400, "printer_id must be a UUID"},
      {{{"kind", "receipt"}, {"printer_id", bar}}, 400, "receipt is required"},
      {{{"kind", "receipt"}, {"printer_id", bar}, {"receipt", {{"total", "9"}}}}, 400,
       "invalid input: receipt: \"total\" must be a number"},
      {{{"kind", "invoice"}, {"printer_id", a4}}, 400, "invoice is required"},
      {{{"kind", "receipt"}, {"printer_id", newUuid()}, {"receipt", receipt}}, 404, "printer not found"},
      {{{"kind", "receipt"}, {"printer_id", off}, {"receipt", receipt}}, 400, "invalid input: printer Terrace is disabled"},
      {{{"kind", "receipt"}, {"printer_id", a4}, {"receipt", receipt}}, 400, "invalid input: Office is not a thermal printer"},
      {{{"kind", "invoice"}, {"printer_id", bar}, {"invoice", json::object()}}, 400, "invalid input: Bar is not a a4 printer"},
      {{{"kind", "drawer"}, {"printer_id", bar}}, 400, "invalid input: Bar has no cash drawer"},
  };
  for (const auto& c : cases) {
    ApiResponse r = call("POST", "/print-jobs", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.raw;
    EXPECT_EQ(errorOf(r), c.error) << c.body.dump();
  }
  // Checked once after all the cases: a refusal that had still stored a job would show up here.
  EXPECT_EQ(jobCount(), 0);
  EXPECT_EQ(errorOf(call("GET", "/print-jobs/not-a-uuid")), "invalid id");
  EXPECT_EQ(errorOf(call("POST", "/print-jobs/not-a-uuid/retry")), "invalid id");
  EXPECT_EQ(call("GET", "/print-jobs/" + newUuid()).status, 404);
  EXPECT_TRUE(call("GET", "/printers/discovered").data()["agents"].empty());
}

TEST_F(PrintApi, KitchenTicketsGoToTheirStationsInTheOrderMet) {
  // The listeners come first because the printers are saved with their addresses.
  LoopbackPrinter grill, bar;
  std::string a = printer("Grill", grill.address())["id"], b = printer("Bar", bar.address())["id"];
  route("food", a);  // stored as FOOD, and matches menu items of category FOOD
  route("DRINKS", b);
  // Rice is met first, so Grill gets the first job and Bar the second. Kottu's "food" joins Rice
  // on Grill's ticket in spite of its case, and DESSERT has no route, so Curd is on neither
  // ticket.
  std::string id = order({{"Rice", "FOOD", "no chilli"}, {"Lime juice", "DRINKS", ""}, {"Curd", "DESSERT", ""},
                          {"Kottu", "food", ""}});

  ApiResponse r = call("POST", "/print-jobs", {{"kind", "kitchen"}, {"order_id", id}, {"reprint", true}});
  ASSERT_EQ(r.status, 201) << r.raw;
  json jobs = r.data()["jobs"];
  ASSERT_EQ(jobs.size(), 2u) << jobs.dump();
  EXPECT_EQ(jobs[0]["printer_id"], a);
  EXPECT_EQ(jobs[1]["printer_id"], b);
  for (const auto& j : jobs) {
    EXPECT_EQ(j["kind"], "kitchen");
    EXPECT_EQ(j["content_type"], "escpos");
    // The rendered bytes stay on the server; a job is reported without them.
    EXPECT_FALSE(j.contains("payload"));
    EXPECT_EQ(settled(j["id"])["status"], "done");
  }
  // The jobs must be settled before this, since finish() ends the listening and hands over what
  // arrived.
  const std::string grillBytes = grill.finish(), barBytes = bar.finish();
  EXPECT_NE(grillBytes.find("GRILL"), std::string::npos);
  EXPECT_NE(grillBytes.find("*** REPRINT ***"), std::string::npos);
  EXPECT_NE(grillBytes.find("Walk-in"), std::string::npos);
  EXPECT_NE(grillBytes.find("Nimal"), std::string::npos);
  EXPECT_NE(grillBytes.find(">> no chilli"), std::string::npos);
  // Lines of one station keep the order in which they were added, even with another station's line
  // between them.
  EXPECT_LT(grillBytes.find("Rice"), grillBytes.find("Kottu"));
  EXPECT_EQ(grillBytes.find("Lime"), std::string::npos);
  EXPECT_NE(barBytes.find("Lime juice"), std::string::npos);
  for (const auto* bytes : {&grillBytes, &barBytes}) EXPECT_EQ(bytes->find("Curd"), std::string::npos);

  // No routed line: nothing to print.
  ApiResponse none = call("POST", "/print-jobs", {{"kind", "kitchen"}, {"order_id", order({{"Cake", "DESSERT", ""}})}});
  EXPECT_EQ(none.status, 201) << none.raw;
  // With no ticket to print the request still succeeds, and "jobs" is null, not an empty list.
  // Clients have to expect that.
  EXPECT_TRUE(none.data()["jobs"].is_null());
}

TEST_F(PrintApi, AStationThatCannotPrintStopsEveryTicket) {
  std::string a = printer("Grill", "10.0.0.1")["id"];
  std::string b = printer("Bar", "10.0.0.2", {{"active", false}})["id"];
  std::string office = printer("Office", "10.0.0.3", {{"kind", "a4"}})["id"];
  route("FOOD", a);
  route("DRINKS", b);
  route("TEA", office);
  // The order's first line always goes to Grill, which could print, and the second to a station
  // that can't. If tickets were stored one by one as stations are met, Grill's would be left
  // behind and the count at the end would not be 0.
  struct Case {
    std::string second;
    std::string error;
  } cases[] = {{"DRINKS", "invalid input: printer Bar is disabled"},
               {"TEA", "invalid input: Office is not a thermal printer"}};
  for (const auto& c : cases) {
    ApiResponse r = call("POST", "/print-jobs",
                         {{"kind", "kitchen"}, {"order_id", order({{"Rice", "FOOD", ""}, {"Drink", c.second, ""}})}});
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_EQ(errorOf(r), c.error);
  }
  EXPECT_EQ(jobCount(), 0);  // not even the first station's ticket
}

TEST_F(PrintApi, ReceiptBytesReachThePrinterAsRendered) {
  const json receipt = {{"businessName", "Lagoon"}, {"numberLabel", "Bill"}, {"numberValue", "BILL-00042"},
                        {"date", "2025-03-14T10:00:00Z"},
                        {"items", {{{"name", "Tea"}, {"quantity", 2}, {"unitPrice", 150}, {"amount", 300}}}},
                        {"total", 300}};
  // Both requests ask for the drawer to be opened, but only a printer saved with a cash drawer
  // gets the kick; the flag is ignored for the other and the receipt prints all the same.
  struct Case {
    bool drawer;
    bool kickExpected;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    LoopbackPrinter listener;
    // The flag is part of the name, giving "Front 0" and "Front 1".
    std::string id = printer("Front " + std::to_string(c.drawer), listener.address(),
                             {{"has_cash_drawer", c.drawer}, {"paper_mm", 58}})["id"];
    // Bytes of the client's never reach a printer: only the rendered receipt does.
    ApiResponse r = call("POST", "/print-jobs",
                         {{"kind", "receipt"}, {"printer_id", id}, {"receipt", receipt}, {"open_drawer", true},
                          {"payload", "G0AgcHduZWQ="}, {"data", "raw"}});
    ASSERT_EQ(r.status, 201) << r.raw;
    json j = r.data()["jobs"][0];
    // The job's reference is taken from the receipt's number, which lets staff recognise it in the
    // list.
    EXPECT_EQ(j["ref"], "BILL-00042");
    EXPECT_EQ(j["status"], "queued");
    json done = settled(j["id"]);
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(done["attempts"], 1);
    EXPECT_FALSE(done["sent_at"].is_null());
    EXPECT_FALSE(done["done_at"].is_null());
    // Rendered here with the same function and the printer's 58 mm, so the comparison shows that
    // the bytes arrive complete and unaltered. How a receipt looks is not tested by it.
    const std::string expected = render::RenderReceipt(58, render::parseReceipt(receipt), c.kickExpected);
    EXPECT_EQ(listener.finish(), expected) << "drawer " << c.drawer;
    // Makes sure the expected bytes themselves differ between the cases; otherwise the comparison
    // above would say nothing about the drawer.
    EXPECT_EQ(expected.ends_with(escpos::drawerKickBytes()), c.kickExpected);
  }
}

TEST_F(PrintApi, DrawerAndTestJobsCarryTheirOwnBytes) {
  // Both listeners serve the same printer: its address is moved from the first to the second by
  // the PUT below, so the bytes of the two jobs stay apart.
  LoopbackPrinter drawer, test;
  std::string id = printer("Till", drawer.address(), {{"has_cash_drawer", true}})["id"];
  ApiResponse r = call("POST", "/print-jobs", {{"kind", "drawer"}, {"printer_id", id}});
  ASSERT_EQ(r.status, 201) << r.raw;
  EXPECT_EQ(r.data()["jobs"][0]["ref"], "");
  settled(r.data()["jobs"][0]["id"]);
  // Equal and not merely contained: a drawer job consists of the kick and nothing else, so no
  // paper is fed or cut.
  EXPECT_EQ(drawer.finish(), escpos::drawerKickBytes());

  // The test page ignores the printer's active flag.
  call("PUT", "/printers/" + id,
       {{"name", "Till"}, {"kind", "thermal"}, {"connection", "network"}, {"address", test.address()},
        {"has_cash_drawer", true}, {"active", false}});
  r = call("POST", "/print-jobs", {{"kind", "test"}, {"printer_id", id}});
  ASSERT_EQ(r.status, 201) << r.raw;
  settled(r.data()["jobs"][0]["id"]);
  // The wanted text has to be encoded like the page, because the middle dot is one byte in code
  // page 437 and two in UTF-8. The 80 mm and "text" are the defaults, as neither was given when
  // the printer was saved.
  EXPECT_NE(test.finish().find(escpos::encodeCp437("80 mm · text · cash drawer")), std::string::npos);

  LoopbackPrinter a4;
  std::string office = printer("Office", a4.address(), {{"kind", "a4"}})["id"];
  r = call("POST", "/print-jobs", {{"kind", "test"}, {"printer_id", office}});
  ASSERT_EQ(r.status, 201) << r.raw;
  // The printer's kind decides the format of a test job: a PDF for A4, while the thermal printer
  // above got ESC/POS bytes.
  EXPECT_EQ(r.data()["jobs"][0]["content_type"], "pdf");
  settled(r.data()["jobs"][0]["id"]);
  EXPECT_TRUE(a4.finish().starts_with("%PDF-"));
}

TEST_F(PrintApi, FailedDeliveriesAreRecordedAndRetried) {
  // Has to exist before the job is sent, or the line about the failure would be missed.
  tovrel::testing::LogCapture log;
  const std::string refused = refusedAddress();
  std::string id = printer("Kitchen", refused)["id"];
  ApiResponse r = call("POST", "/print-jobs", {{"kind", "test"}, {"printer_id", id}});
  ASSERT_EQ(r.status, 201) << r.raw;
  std::string jobId = r.data()["jobs"][0]["id"];
  json failed = settled(jobId);
  EXPECT_EQ(failed["status"], "failed");
  // A refused connection ends the job after a single attempt; another one is made only when asked
  // for.
  EXPECT_EQ(failed["attempts"], 1);
  // Only the beginning is compared, because the rest of the message is the system's own wording.
  EXPECT_TRUE(failed["last_error"].get<std::string>().starts_with("connect to printer " + refused + ": "))
      << failed["last_error"];
  EXPECT_TRUE(log.has("🖨️  job " + jobId + " failed: connect to printer "));

  // Retrying a failed job sends it again, to where the printer is now.
  LoopbackPrinter back;
  // The job refers to the printer by id, and the address is looked up at delivery. Correcting the
  // printer is therefore enough, and the job needn't be made again.
  call("PUT", "/printers/" + id, {{"name", "Kitchen"}, {"kind", "thermal"}, {"connection", "network"},
                                 {"address", back.address()}});
  ApiResponse again = call("POST", "/print-jobs/" + jobId + "/retry");
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.data()["status"], "queued");
  // The old error is cleared as soon as the job is queued again, so a waiting job doesn't look
  // like a failed one.
  EXPECT_EQ(again.data()["last_error"], "");
  json done = settled(jobId);
  EXPECT_EQ(done["status"], "done");
  // Attempts add up over retries: the refused one and this one make 2.
  EXPECT_EQ(done["attempts"], 2);
  EXPECT_NE(back.finish().find("TEST PRINT"), std::string::npos);

  // A job that is done can't be retried, so the same page isn't printed twice by a repeated click.
  ApiResponse printed = call("POST", "/print-jobs/" + jobId + "/retry");
  EXPECT_EQ(printed.status, 400);
  EXPECT_EQ(errorOf(printed), "invalid input: job already printed");

  json recent = call("GET", "/print-jobs").data()["jobs"];
  // Retrying reuses the stored job: after two attempts and a refused third there is still one
  // entry.
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["id"], jobId);
  EXPECT_FALSE(recent[0].contains("payload"));
}

TEST_F(PrintApi, SpoolerPrintersGetTheBytesThroughLp) {
  const auto dir = std::filesystem::temp_directory_path() / ("tovrel-lp-" + hexLower(randomBytes(6)));
  makeDirs(dir);
  {
    std::ofstream script(dir / "lp");
    // Writes each argument on a line of its own to "argv" and copies standard input to "stdin", so
    // that both can be compared after the job.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / "argv").string()
           << "'\ncat > '" << (dir / "stdin").string() << "'\n";
  }
  ::chmod((dir / "lp").c_str(), 0700);
  // The script's directory goes in front of the old path, so this lp is found first while the
  // script can still find cat. The old value is kept to be put back.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);

  // With a local connection the address is the queue's name, which lp must receive after -d.
  std::string id = printer("Office", "Office_A4", {{"kind", "a4"}, {"connection", "local"}})["id"];
  ApiResponse r = call("POST", "/print-jobs", {{"kind", "test"}, {"printer_id", id}});
  ASSERT_EQ(r.status, 201) << r.raw;
  // Waiting here is needed for more than the status: delivery goes on after the response, so the
  // path may only be restored, and the two files read, once the job is settled.
  EXPECT_EQ(settled(r.data()["jobs"][0]["id"])["status"], "done");
  ::setenv("PATH", oldPath.c_str(), 1);
  // The queue, a job title and the option that scales the page to the paper. No file name follows,
  // because the document is passed on standard input.
  EXPECT_EQ(readFileIfExists(dir / "argv").value_or(""), "-d\nOffice_A4\n-t\nTovrel Hotel\n-o\nfit-to-page\n");
  EXPECT_TRUE(readFileIfExists(dir / "stdin").value_or("").starts_with("%PDF-"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrel::printing
