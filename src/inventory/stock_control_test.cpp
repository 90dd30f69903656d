/*
 * Runs the stock control service against a real PostgreSQL test database and checks what it leaves
 * in the tables as well as what it returns. The fixture sets up items, locations and stock levels
 * through the inventory service, and turns to plain SQL for batches and for totals that run ahead
 * of the location rows. Requisitions go through create, approve and fulfil, and tickets through
 * create and review, with short helpers that act as one stored user. Refusals are matched by error
 * kind and full text, so rewording a message breaks tests here. Two tests race threads over the
 * same rows and then check exact quantities.
 */
#include "inventory/stock_control_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include "base/random.h"
#include "inventory/service.h"
#include "support/expect_error.h"
#include "support/pg_harness.h"

namespace tovrel::inventory {
namespace {

using testing::expectKind;
using testing::TestDatabase;

// The database is declared first, so it is built before the two services that take its pool and
// destroyed after them. Both services work on the same pool, so what one commits the other sees.
struct StockControl : ::testing::Test {
  TestDatabase db;
  std::shared_ptr<Service> inventory = std::make_shared<Service>(db.sharedPool());
  StockControlService svc{db.sharedPool()};
  uint64_t user = 0;
  // Filled by the hook set in the constructor, without a lock. The threaded tests create their
  // requisitions and tickets before any thread starts.
  std::vector<notify::StaffNotice> notices;

  // Inserts a real user row, because its id is then used as requester, approver and reviewer, and
  // the listings look its name up. The two e-mail hooks stay empty here; a test that wants a body
  // sets its own.
  StockControl() {
    user = one("INSERT INTO users (email, name, password_hash) VALUES ('store@hotel.lk', 'Store Keeper', 'x') "
               "RETURNING id")
               .get<uint64_t>(0);
    svc.hotelName = "Lagoon View";
    svc.notifyStaff = [this](const notify::StaffNotice& n) { notices.push_back(n); };
  }
  // Takes the first row without checking that there is one, so the query must return at least one
  // row. A query that may find nothing needs its own check, as in rowStock.
  template <typename... A>
  db::Row one(const std::string& sql, const A&... a) {
    return db.pool().exec(sql, a...).front();
  }
  template <typename... A>
  double number(const std::string& sql, const A&... a) {
    // The result type depends on A, so the template keyword is needed for get<double> to parse as
    // a template call.
    return one(sql, a...).template get<double>(0);
  }
  // Creates an item without setting any stock, and returns its id. Tests with several items pass
  // distinct names, since the listings are checked by name.
  std::string item(const std::string& name = "Rice") {
    CreateItemRequest in;
    in.name = name;
    in.unit_type = "kg";
    return inventory->CreateItem(in).id;
  }
  std::string location(const std::string& code) {
    return inventory->CreateLocation({code, code + " store", "store", ""}).id;
  }
  // Sets the item's stock at the location (the item's total follows the rows).
  void stockAt(const std::string& itemId, const std::string& loc, double qty, std::optional<double> par = std::nullopt,
               std::optional<double> reorder = std::nullopt) {
    // The quantity is the new level, not a change to it. The transfer and recount tests read an
    // item's movements right after this set-up, so they also rely on it recording none.
    inventory->UpsertLocationStock({itemId, loc, qty, par, reorder, user});
  }
  // Writes the batch row alone and leaves the location and item totals as they are. Call stockAt
  // as well, with a quantity that covers the batches, or the test starts from figures that
  // disagree.
  std::string batch(const std::string& itemId, const std::string& loc, const std::string& no, double qty) {
    return one("INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand, unit_cost, "
               "received_at) VALUES ($1::uuid, $2::uuid, $3, $4, 5, now()) RETURNING id::text",
               itemId, loc, no, qty)
        .get<std::string>(0);
  }
  // Keeps a missing row (nullopt) apart from a row that holds 0, so a test can tell that a refused
  // operation did not even create the row.
  std::optional<double> rowStock(const std::string& itemId, const std::string& loc) {
    auto r = db.pool().exec(
        "SELECT current_stock FROM item_location_stocks WHERE item_id = $1::uuid AND location_id = $2::uuid", itemId,
        loc);
    if (r.empty()) return std::nullopt;
    return r.front().get<double>(0);
  }
  double itemStock(const std::string& itemId) {
    return number("SELECT current_stock FROM items WHERE id = $1::uuid", itemId);
  }
  // SUM over no rows gives NULL, so COALESCE turns a location without batches into 0.
  double batchesAt(const std::string& itemId, const std::string& loc) {
    return number("SELECT COALESCE(SUM(quantity_on_hand), 0) FROM inventory_batches WHERE item_id = $1::uuid AND "
                  "location_id = $2::uuid",
                  itemId, loc);
  }
  // Counts the movements of all items, so it is useful as a before and after comparison.
  double movementCount() { return number("SELECT count(*) FROM stock_movements"); }

  // With approve left true the result is the requisition as approved, ready for fulfil; pass false
  // to keep it PENDING. The same user asks and approves.
  InternalRequisition requisition(const std::string& from, const std::string& to,
                                  std::vector<RequisitionLineInput> lines, bool approve = true) {
    CreateRequisitionRequest in;
    in.from_location_id = from;
    in.to_location_id = to;
    in.lines = std::move(lines);
    in.requested_by = user;
    auto q = svc.CreateRequisition(in);
    if (approve) q = svc.ApproveRequisition(q.id, user);
    return q;
  }
  InternalRequisition fulfil(const InternalRequisition& q, std::vector<FulfilLineInput> lines) {
    return svc.FulfilRequisition(q.id, {std::move(lines), user});
  }
  // A nullopt location makes a ticket against the item's unplaced stock, the part of its total
  // that no location row accounts for.
  StockAdjustmentTicket ticket(const std::string& itemId, std::optional<std::string> loc, double q,
                               const std::string& reason = "waste", const std::string& note = "") {
    return svc.CreateAdjustmentTicket({itemId, std::move(loc), q, reason, note, user});
  }
  StockAdjustmentTicket review(const std::string& id, bool approve, const std::string& comment = "") {
    return svc.ReviewAdjustmentTicket(id, {approve, comment, user});
  }
};

// ---- requisitions ----

TEST_F(StockControl, FulfilMovesStockAndBatchesWithPairedMovementsAndKeepsTheItemTotal) {
  // Only rice gets a batch and only rice is fulfilled, so one run shows both a moved line and an
  // untouched one.
  auto store = location("STORE"), kitchen = location("KITCHEN");
  auto rice = item("Rice"), dhal = item("Dhal");
  stockAt(rice, store, 10);
  stockAt(dhal, store, 5);
  batch(rice, store, "B1", 10);
  auto q = requisition(store, kitchen, {{rice, 4}, {dhal, 2}});
  ASSERT_EQ(q.lines.size(), 2u);
  EXPECT_EQ(q.lines[0].item_id, rice);  // lines keep the order they were asked in

  // Names one of the two lines. That is enough to close the whole requisition as FULFILLED, with
  // dhal left at 0.
  auto done = fulfil(q, {{q.lines[0].id, 4}});
  EXPECT_EQ(done.status, "FULFILLED");
  EXPECT_EQ(done.fulfilled_by, user);
  EXPECT_TRUE(done.fulfilled_at);
  EXPECT_DOUBLE_EQ(done.lines[0].fulfilled_qty, 4);
  EXPECT_DOUBLE_EQ(done.lines[1].fulfilled_qty, 0);  // not mentioned, not moved
  // Of the 10 in the store 4 move, leaving 6 and 4. The item total stays 10, because a transfer
  // changes where stock lies and not how much there is; the batch figures split the same way.
  EXPECT_EQ(rowStock(rice, store), 6);
  EXPECT_EQ(rowStock(rice, kitchen), 4);
  EXPECT_DOUBLE_EQ(itemStock(rice), 10);
  EXPECT_DOUBLE_EQ(batchesAt(rice, store), 6);
  EXPECT_DOUBLE_EQ(batchesAt(rice, kitchen), 4);
  // Sorting by quantity_change puts the outgoing -4 before the incoming +4, so the indexes below
  // are fixed.
  auto moves = db.pool().exec(
      "SELECT m.movement_type, m.quantity_change, l.code, m.remarks, m.reference_id::text FROM stock_movements m "
      "JOIN locations l ON l.id = m.location_id WHERE m.item_id = $1::uuid ORDER BY m.quantity_change",
      rice);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].get<std::string>(0), "TRANSFER_OUT");
  EXPECT_DOUBLE_EQ(moves[0].get<double>(1), -4);
  EXPECT_EQ(moves[0].get<std::string>(2), "STORE");
  EXPECT_EQ(moves[0].get<std::string>(3), "transfer to KITCHEN");
  EXPECT_EQ(moves[1].get<std::string>(0), "TRANSFER_IN");
  EXPECT_EQ(moves[1].get<std::string>(2), "KITCHEN");
  EXPECT_EQ(moves[1].get<std::string>(3), "transfer from STORE");
  EXPECT_EQ(moves[1].get<std::string>(4), q.id);

  // The dhal line was never moved, yet it cannot be sent later: fulfilment happens once per
  // requisition.
  expectKind(ErrorKind::InvalidInput, "invalid input: requisition cannot be fulfilled from status FULFILLED",
             [&] { fulfil(q, {{q.lines[1].id, 1}}); });
}

// Rice has enough for its line (5 of 10) while dhal does not (4 of 3), so the failure comes from
// one line and must cancel the other as well.
TEST_F(StockControl, AShortageChangesNothingAtAll) {
  auto store = location("STORE"), kitchen = location("KITCHEN");
  auto rice = item("Rice"), dhal = item("Dhal");
  stockAt(rice, store, 10);
  stockAt(dhal, store, 3);
  batch(rice, store, "B1", 10);
  auto q = requisition(store, kitchen, {{rice, 5}, {dhal, 4}});
  const double moves = movementCount();
  // The first line moves before the second runs short; all of it is undone.
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the source location's stock cannot cover the transfer",
             [&] { fulfil(q, {{q.lines[0].id, 5}, {q.lines[1].id, 4}}); });
  EXPECT_EQ(rowStock(rice, store), 10);
  // The kitchen had no rice row before, and nullopt shows that none was left behind by the undone
  // transfer.
  EXPECT_EQ(rowStock(rice, kitchen), std::nullopt);
  EXPECT_EQ(rowStock(dhal, store), 3);
  EXPECT_DOUBLE_EQ(batchesAt(rice, store), 10);
  EXPECT_DOUBLE_EQ(movementCount(), moves);
  // Reads the requisition again from the database. Still APPROVED with nothing fulfilled, it can
  // be tried again once there is stock.
  auto again = svc.GetRequisition(q.id);
  EXPECT_EQ(again.status, "APPROVED");
  EXPECT_DOUBLE_EQ(again.lines[0].fulfilled_qty, 0);
}

// A requisition from the bar to the main store can be served the other way round, with the main
// store giving and the bar receiving. The location code is given in lower case and must still be
// recognised as the main store.
TEST_F(StockControl, TowardsMainTheGoodsComeFromMainWhenTheSourceLacksThem) {
  auto bar = location("BAR"), main = location("main"), pool = location("POOL");
  auto gin = item("Gin"), tonic = item("Tonic");
  stockAt(gin, main, 10);
  stockAt(tonic, main, 10);
  stockAt(tonic, bar, 1);
  auto q = requisition(bar, main, {{gin, 4}, {tonic, 3}});
  fulfil(q, {{q.lines[0].id, 4}, {q.lines[1].id, 3}});
  // No gin row at the bar, and too little tonic: both move from MAIN to BAR.
  EXPECT_EQ(rowStock(gin, main), 6);
  // Gin goes from 10 and no row to 6 and 4. Tonic goes from 10 and 1 to 7 and 4: the full 3 come
  // from the main store, and the bar's own 1 is not used up first.
  EXPECT_EQ(rowStock(gin, bar), 4);
  EXPECT_EQ(rowStock(tonic, main), 7);
  EXPECT_EQ(rowStock(tonic, bar), 4);
  EXPECT_EQ(one("SELECT remarks FROM stock_movements WHERE item_id = $1::uuid AND movement_type = 'TRANSFER_OUT'", gin)
                .get<std::string>(0),
            "transfer to BAR");

  // Away from main there is no such fallback.
  auto away = requisition(pool, bar, {{gin, 1}});
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the source location's stock cannot cover the transfer",
             [&] { fulfil(away, {{away.lines[0].id, 1}}); });
  // Nor when the main store itself is short.
  auto big = requisition(bar, main, {{gin, 20}});
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the source location's stock cannot cover the transfer",
             [&] { fulfil(big, {{big.lines[0].id, 20}}); });
}

// Unplaced stock is the item's total less the sum of its location rows. Fulfilment may use it to
// fill a source that is short.
TEST_F(StockControl, UnplacedStockIsPlacedAtTheSourceBeforeItMoves) {
  auto store = location("STORE"), kitchen = location("KITCHEN"), cellar = location("CELLAR");
  auto rice = item("Rice");
  stockAt(rice, cellar, 6);
  // Raises the total past the rows by hand: 10 in total less 6 in the cellar leaves 4 unplaced,
  // while the store has no row at all.
  db.pool().exec("UPDATE items SET current_stock = 10 WHERE id = $1::uuid", rice);
  auto q = requisition(store, kitchen, {{rice, 3}});
  fulfil(q, {{q.lines[0].id, 3}});
  EXPECT_EQ(rowStock(rice, store), 1);  // 4 unplaced placed there, 3 moved on
  EXPECT_EQ(rowStock(rice, kitchen), 3);
  EXPECT_EQ(rowStock(rice, cellar), 6);
  EXPECT_DOUBLE_EQ(itemStock(rice), 10);

  // The rows now add up to the total (1 + 3 + 6 = 10), so nothing is unplaced. The store's 1
  // cannot cover 2, and the cellar's 6 is not touched.
  auto more = requisition(store, kitchen, {{rice, 2}});
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the source location's stock cannot cover the transfer",
             [&] { fulfil(more, {{more.lines[0].id, 2}}); });
}

TEST_F(StockControl, FulfilRefusesBadLinesWithTheirTexts) {
  auto store = location("STORE"), kitchen = location("KITCHEN");
  auto rice = item("Rice");
  stockAt(rice, store, 50);
  // Supplies a line id that exists but belongs to another requisition, for the third case below.
  auto other = requisition(store, kitchen, {{rice, 1}});
  struct Case {
    // A function and not a plain list, because the line ids exist only after the loop has created
    // the requisition for the case.
    std::function<std::vector<FulfilLineInput>(const InternalRequisition&)> lines;
    std::string text;
  };
  // Each requisition asks for 5. The repeated line adds up to 4, within that limit, so it is
  // refused for the repetition and not for the quantity.
  std::vector<Case> cases = {
      {[](auto& q) { return std::vector<FulfilLineInput>{{q.lines[0].id, 6}}; },
       "invalid input: fulfilled quantity exceeds requested quantity"},
      {[](auto& q) { return std::vector<FulfilLineInput>{{q.lines[0].id, 2}, {q.lines[0].id, 2}}; },
       "invalid input: line listed more than once"},
      {[&](auto&) { return std::vector<FulfilLineInput>{{other.lines[0].id, 1}}; },
       "invalid input: line not found in requisition"},
      {[](auto& q) { return std::vector<FulfilLineInput>{{q.lines[0].id, -1}}; },
       "invalid input: fulfilled_qty must be positive"},
      {[](auto&) { return std::vector<FulfilLineInput>{}; }, "invalid input: at least one line is required"},
  };
  for (const auto& c : cases) {
    // A new requisition for each case, so that no case depends on the state an earlier one left.
    // The store's 50 would cover every quantity here, which rules out a shortage as the cause.
    auto q = requisition(store, kitchen, {{rice, 5}});
    expectKind(ErrorKind::InvalidInput, c.text, [&] { fulfil(q, c.lines(q)); });
    EXPECT_EQ(rowStock(rice, store), 50) << c.text;
  }
  // Within the tolerance, 5.0001 of 5 is the 5 asked for.
  auto q = requisition(store, kitchen, {{rice, 5}});
  EXPECT_DOUBLE_EQ(fulfil(q, {{q.lines[0].id, 5.0001}}).lines[0].fulfilled_qty, 5);
  EXPECT_EQ(rowStock(rice, kitchen), 5);

  auto pending = requisition(store, kitchen, {{rice, 1}}, false);
  expectKind(ErrorKind::InvalidInput, "invalid input: requisition cannot be fulfilled from status PENDING",
             [&] { fulfil(pending, {{pending.lines[0].id, 1}}); });
  // The line id is real and only the requisition id is unknown, so the error must come from
  // looking up the requisition.
  expectKind(ErrorKind::NotFound, "not found: requisition not found",
             [&] { svc.FulfilRequisition(newUuid(), {{{pending.lines[0].id, 1}}, user}); });
}

// Covers the checks on creation and then the moves out of PENDING, by approval and by rejection.
TEST_F(StockControl, CreateChecksItsInputAndNamesUnknownReferences) {
  auto store = location("STORE"), kitchen = location("KITCHEN");
  auto rice = item("Rice");
  struct Case {
    CreateRequisitionRequest in;
    std::string text;
  };
  // Quantities are kept to three decimals, so 0.0004 becomes 0 and is refused like a negative one.
  // An unknown location and an unknown item share one message.
  std::vector<Case> cases = {
      {{store, store, "", {{rice, 1}}, user}, "invalid input: from and to locations must be different"},
      {{store, kitchen, "", {}, user}, "invalid input: at least one line is required"},
      {{store, kitchen, "", {{rice, -1}}, user}, "invalid input: requested quantity must be positive"},
      {{store, kitchen, "", {{rice, 0.0004}}, user}, "invalid input: requested quantity must be positive"},
      {{store, kitchen, "", {{rice, 1}}, 0}, "invalid input: requested_by is required"},
      {{store, newUuid(), "", {{rice, 1}}, user}, "invalid input: unknown location or item"},
      {{store, kitchen, "", {{newUuid(), 1}}, user}, "invalid input: unknown location or item"},
  };
  for (auto& c : cases) expectKind(ErrorKind::InvalidInput, c.text, [&] { svc.CreateRequisition(c.in); });
  // None of the refused requests may leave a requisition behind, including those that fail on an
  // unknown reference.
  EXPECT_DOUBLE_EQ(number("SELECT count(*) FROM internal_requisitions"), 0);

  auto q = requisition(store, kitchen, {{rice, 1.23456}}, false);
  // regex_match must match the whole number, so any extra prefix or suffix fails. The last six
  // characters are upper-case hexadecimal digits.
  EXPECT_TRUE(std::regex_match(q.requisition_no, std::regex(R"(REQ-\d{8}-\d{6}-[0-9A-F]{6})"))) << q.requisition_no;
  // 1.23456 rounded to three decimals.
  EXPECT_DOUBLE_EQ(q.lines[0].requested_qty, 1.235);
  EXPECT_EQ(q.status, "PENDING");
  // Stops the test here if a reference was not filled in, since the next line dereferences one.
  ASSERT_TRUE(q.from_location && q.to_location && q.lines[0].item);
  EXPECT_EQ(q.to_location->code, "KITCHEN");

  // Approval works once and only from PENDING; afterwards both a second approval and a rejection
  // are refused, with the current status in the text.
  EXPECT_EQ(svc.ApproveRequisition(q.id, user).approved_by, user);
  expectKind(ErrorKind::InvalidInput, "invalid input: requisition cannot be approved from status APPROVED",
             [&] { svc.ApproveRequisition(q.id, user); });
  expectKind(ErrorKind::InvalidInput, "invalid input: requisition cannot be rejected from status APPROVED",
             [&] { svc.RejectRequisition(q.id); });
  auto other = requisition(store, kitchen, {{rice, 1}}, false);
  auto rejected = svc.RejectRequisition(other.id);
  EXPECT_EQ(rejected.status, "REJECTED");
  EXPECT_FALSE(rejected.approved_by);  // who rejected is not recorded
}

TEST_F(StockControl, TheListFiltersByStatusAndEitherLocation) {
  auto store = location("STORE"), kitchen = location("KITCHEN"), bar = location("BAR");
  auto rice = item("Rice");
  // The store is the source of the first requisition and the destination of the second, and has no
  // part in the third. Only the first is approved.
  auto a = requisition(store, kitchen, {{rice, 1}});
  auto b = requisition(bar, store, {{rice, 2}}, false);
  requisition(kitchen, bar, {{rice, 3}}, false);
  auto ids = [](const std::vector<InternalRequisition>& list) {
    std::vector<std::string> out;
    for (const auto& q : list) out.push_back(q.requisition_no);
    return out;
  };
  // The status filter ignores surrounding spaces and letter case. A limit of 0 does not mean no
  // rows; both pending requisitions come back.
  auto pending = svc.ListRequisitions({" pending ", "", 0, 0});
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[1].requisition_no, b.requisition_no);  // newest first
  // Finds the second by its destination and the first by its source, newest first.
  EXPECT_EQ(ids(svc.ListRequisitions({"", store, 0, 0})), (std::vector{b.requisition_no, a.requisition_no}));
  auto one = svc.ListRequisitions({"approved", "", 0, 0});
  ASSERT_EQ(one.size(), 1u);
  // The list fills in lines, items and locations too, not just the headers.
  ASSERT_EQ(one[0].lines.size(), 1u);
  EXPECT_EQ(one[0].lines[0].item->name, "Rice");
  EXPECT_EQ(one[0].from_location->code, "STORE");
  auto all = ids(svc.ListRequisitions({"", "", 0, 0}));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2], a.requisition_no);
  // One row after skipping one gives the middle of the three.
  EXPECT_EQ(ids(svc.ListRequisitions({"", "", 1, 1})), (std::vector{all[1]}));
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid pagination", [&] { svc.ListRequisitions({"", "", 0, -1}); });
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid location_id",
             [&] { svc.ListRequisitions({"", "x", 0, 0}); });
}

// The notices are compared word for word, including the permission that decides which staff
// receive them.
TEST_F(StockControl, ApproversHearOfNewDocumentsAndAFailingMessageFailsNothing) {
  auto store = location("STORE"), kitchen = location("KITCHEN");
  auto rice = item("Rice");
  // Joins its arguments with bars, so the expected body proves that the hotel name, number and
  // line count all arrive in the right order.
  svc.newRequisitionEmail = [](const std::string& hotel, const std::string& no, size_t lines) {
    return hotel + "|" + no + "|" + std::to_string(lines);
  };
  auto q = requisition(store, kitchen, {{rice, 1}, {item("Dhal"), 2}}, false);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].permission, "inventory:requisitions:approve");
  EXPECT_EQ(notices[0].subject, "New Requisition: " + q.requisition_no);
  EXPECT_EQ(notices[0].html, "Lagoon View|" + q.requisition_no + "|2");
  EXPECT_EQ(notices[0].sms,
            "[Lagoon View] New requisition " + q.requisition_no + " requires your review. Please log in to the dashboard.");

  // No e-mail hook is set for tickets, and the notice still goes out. The reason appears trimmed
  // and in upper case.
  ticket(rice, store, -1, " spoilage ");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].permission, "inventory:stock:approve");
  EXPECT_EQ(notices[1].subject, "Stock Adjustment Pending Approval");
  EXPECT_EQ(notices[1].sms, "[Lagoon View] Stock adjustment pending approval. Reason: SPOILAGE. Please log in to review.");

  // From here the hook throws. Creating a document must still succeed, because the message follows
  // the commit and its failure is not passed on to the caller.
  svc.notifyStaff = [](const notify::StaffNotice&) { throw Error("mail server away"); };
  EXPECT_EQ(requisition(store, kitchen, {{rice, 1}}, false).status, "PENDING");
  EXPECT_EQ(ticket(rice, store, 1, "recount").status, "PENDING");
}

// ---- adjustment tickets ----

TEST_F(StockControl, ARecountAppliesAsAManualCountAndRecordsTheReview) {
  // A recount ticket carries the difference and not the counted level: -2 on a stock of 10 gives
  // 8.
  auto store = location("STORE");
  auto rice = item("Rice");
  stockAt(rice, store, 10);
  // The reason, the note and later the review comment are trimmed; the note becomes the remark on
  // the movement.
  auto t = ticket(rice, store, -2, " Recount ", "  shelf count  ");
  EXPECT_EQ(t.reason, "RECOUNT");
  EXPECT_EQ(t.status, "PENDING");
  auto done = review(t.id, true, " ok ");
  EXPECT_EQ(done.status, "APPLIED");
  EXPECT_EQ(done.approved_by, user);
  EXPECT_EQ(done.approval_comment, "ok");
  EXPECT_TRUE(done.applied_at);
  // Approving and applying are one step, so both times must be the same.
  EXPECT_EQ(done.applied_at, done.approved_at);
  EXPECT_EQ(rowStock(rice, store), 8);
  EXPECT_DOUBLE_EQ(itemStock(rice), 8);
  auto m = one("SELECT movement_type, quantity_change, remarks, reference_id::text FROM stock_movements "
               "WHERE item_id = $1::uuid",
               rice);
  EXPECT_EQ(m.get<std::string>(0), "MANUAL_COUNT");
  EXPECT_DOUBLE_EQ(m.get<double>(1), -2);
  EXPECT_EQ(m.get<std::string>(2), "shelf count");
  EXPECT_EQ(m.get<std::string>(3), t.id);
  // Even a rejection is refused once the ticket has been applied, as that would leave a REJECTED
  // ticket whose stock change stands.
  expectKind(ErrorKind::InvalidInput, "invalid input: adjustment ticket already processed",
             [&] { review(t.id, false); });

  auto listed = svc.ListAdjustmentTickets({"applied", store, 0, 0});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].requested_by_name, "Store Keeper");
  EXPECT_EQ(listed[0].approved_by_name, "Store Keeper");
  EXPECT_EQ(listed[0].item_name, "Rice");
  EXPECT_EQ(listed[0].item_unit_type, "kg");
}

// The ticket and the stock change are saved together or not at all, so a ticket that cannot be
// applied now can be reviewed again.
TEST_F(StockControl, AReviewThatFailsLeavesTheTicketPendingAndTheStockAsItWas) {
  auto store = location("STORE"), bar = location("BAR");
  auto rice = item("Rice");
  stockAt(rice, store, 3);
  auto t = ticket(rice, store, -5, "theft");
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the location's stock cannot cover the change",
             [&] { review(t.id, true); });
  EXPECT_EQ(svc.ListAdjustmentTickets({"pending", "", 0, 0}).size(), 1u);
  EXPECT_EQ(rowStock(rice, store), 3);
  // No row at the location: a negative ticket has nothing to take.
  auto none = ticket(rice, bar, -1, "waste");
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the location holds none of the item",
             [&] { review(none.id, true); });
  // The refused review must not create an empty row at the bar.
  EXPECT_EQ(rowStock(rice, bar), std::nullopt);
  // Rejected, it records the reviewer and changes no stock.
  auto rejected = review(t.id, false, "counted again");
  EXPECT_EQ(rejected.status, "REJECTED");
  EXPECT_EQ(rejected.approved_by, user);
  EXPECT_FALSE(rejected.applied_at);
  EXPECT_EQ(rowStock(rice, store), 3);
  expectKind(ErrorKind::NotFound, "not found: adjustment ticket not found", [&] { review(newUuid(), true); });
}

// Batches may cover less than the location's stock, and that does not block a reduction.
TEST_F(StockControl, ANegativeTicketDrawsBatchesAsFarAsTheyGo) {
  auto store = location("STORE");
  auto rice = item("Rice");
  stockAt(rice, store, 4);
  auto b = batch(rice, store, "B1", 1);
  // Takes 4 from a row of 4 while the batch holds only 1: the batch goes to 0, and the other 3
  // come off the row with no batch behind them.
  review(ticket(rice, store, -4, "breakage").id, true);
  EXPECT_EQ(rowStock(rice, store), 0);
  EXPECT_DOUBLE_EQ(number("SELECT quantity_on_hand FROM inventory_batches WHERE id = $1::uuid", b), 0);
  // A positive ticket creates the row and no batch.
  auto bar = location("BAR");
  review(ticket(rice, bar, 2.5, "recount").id, true);
  EXPECT_EQ(rowStock(rice, bar), 2.5);
  EXPECT_DOUBLE_EQ(batchesAt(rice, bar), 0);
  // The first ticket brought the total to 0, so only the bar's 2.5 remains.
  EXPECT_DOUBLE_EQ(itemStock(rice), 2.5);
}

// The total of 5 would cover a loss of 3, but 3 of it lies in the store. Only the other 2 can be
// taken without naming a location; otherwise the total would fall below the sum of the rows.
TEST_F(StockControl, ATicketWithoutALocationTakesAtMostTheUnplacedStock) {
  auto store = location("STORE");
  auto rice = item("Rice");
  stockAt(rice, store, 3);
  db.pool().exec("UPDATE items SET current_stock = 5 WHERE id = $1::uuid", rice);  // 2 unplaced
  auto tooMuch = ticket(rice, std::nullopt, -3, "damage");
  expectKind(ErrorKind::InsufficientStock, "insufficient stock: the item's unplaced stock cannot cover the change",
             [&] { review(tooMuch.id, true); });
  review(ticket(rice, std::nullopt, -2, "damage").id, true);
  // After the loss of 2 the total equals the store's row, so nothing is left unplaced.
  EXPECT_DOUBLE_EQ(itemStock(rice), 3);
  EXPECT_EQ(rowStock(rice, store), 3);
}

TEST_F(StockControl, TicketInputIsChecked) {
  auto store = location("STORE");
  auto rice = item("Rice");
  expectKind(ErrorKind::InvalidInput, "invalid input: unsupported adjustment reason", [&] { ticket(rice, store, 1, "lost"); });
  // A change of 0.0001 rounds to zero at three decimals, and is refused as zero.
  expectKind(ErrorKind::InvalidInput, "invalid input: quantity_change cannot be zero", [&] { ticket(rice, store, 0.0001); });
  expectKind(ErrorKind::InvalidInput, "invalid input: unknown location or item", [&] { ticket(newUuid(), store, 1); });
  expectKind(ErrorKind::InvalidInput, "invalid input: unsupported adjustment status",
             [&] { svc.ListAdjustmentTickets({"done", "", 0, 0}); });
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid location_id",
             [&] { svc.ListAdjustmentTickets({"", "nope", 0, 0}); });
}

// Both threads approve the same ticket. Whichever comes second must find it processed, or the
// stock would drop to 4 instead of 7.
TEST_F(StockControl, TwoReviewersOfOneTicketApplyItOnce) {
  auto store = location("STORE");
  auto rice = item("Rice");
  stockAt(rice, store, 10);
  auto t = ticket(rice, store, -3, "waste");
  std::atomic<int> applied = 0, refused = 0;
  std::vector<std::thread> reviewers;
  for (int i = 0; i < 2; ++i)
    reviewers.emplace_back([&] {
      try {
        review(t.id, true);
        ++applied;
      } catch (const Error& e) {
        // Counts only the refusal meant for a processed ticket. A deadlock or shortage error would
        // leave the count at 0 and fail the test.
        if (e.kind() == ErrorKind::InvalidInput) ++refused;
      }
    });
  // Both threads use the test's local variables by reference, so they must finish before the
  // counts are read.
  for (auto& r : reviewers) r.join();
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(rowStock(rice, store), 7);
}

// Runs eight transfers and eight loss tickets at once on the same two items and the same store
// rows. The stock is ample, so any failure comes from the concurrency and not from a shortage.
TEST_F(StockControl, FulfilsAndReviewsRacingOnSharedItemsKeepTheStockExact) {
  auto store = location("STORE"), kitchen = location("KITCHEN");
  auto rice = item("Rice"), dhal = item("Dhal");
  stockAt(rice, store, 100);
  stockAt(dhal, store, 100);
  batch(rice, store, "R1", 100);
  // Lines in opposite item orders, so a careless lock order would deadlock.
  std::vector<InternalRequisition> reqs;
  std::vector<StockAdjustmentTicket> tickets;
  for (int i = 0; i < 8; ++i) {
    reqs.push_back(i % 2 ? requisition(store, kitchen, {{rice, 3}, {dhal, 2}})
                         : requisition(store, kitchen, {{dhal, 2}, {rice, 3}}));
    // Alternates the items, giving four tickets of -1 for each.
    tickets.push_back(ticket(i % 2 ? rice : dhal, store, -1, "waste"));
  }
  std::atomic<int> failures = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    // The index is copied, since the loop changes it while the thread runs; the rest is captured
    // by reference and outlives the threads through the join below.
    workers.emplace_back([&, i] {
      try {
        fulfil(reqs[i], {{reqs[i].lines[0].id, reqs[i].lines[0].requested_qty},
                         {reqs[i].lines[1].id, reqs[i].lines[1].requested_qty}});
      } catch (const std::exception& e) {
        ++failures;
        // Caught inside the thread, because an exception leaving a thread function would end the
        // whole test program.
        ADD_FAILURE() << e.what();
      }
    });
    workers.emplace_back([&, i] {
      try {
        review(tickets[i].id, true);
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
  // Rice in the store is 100 - 24 moved - 4 lost = 72, with 24 in the kitchen. Dhal is 100 - 16 -
  // 4 = 80. A lost update would show as a higher figure in the store.
  EXPECT_EQ(rowStock(rice, store), 100 - 8 * 3 - 4);
  EXPECT_EQ(rowStock(rice, kitchen), 8 * 3);
  EXPECT_EQ(rowStock(dhal, store), 100 - 8 * 2 - 4);
  // Transfers leave the total alone, so only the four tickets lower it.
  EXPECT_DOUBLE_EQ(itemStock(rice), 96);
  // The one batch of 100 is split by the transfers and drawn on by the tickets. How the pieces
  // fall depends on timing, so only their sum is checked.
  EXPECT_DOUBLE_EQ(batchesAt(rice, store) + batchesAt(rice, kitchen), 96);
}

// ---- replenishment ----

TEST_F(StockControl, SuggestionsBringRowsBackToTheHigherLevel) {
  // The suggested quantity is the higher of par and reorder level, less the current stock. One
  // location is closed later on to show that its rows drop out.
  auto store = location("STORE"), bar = location("BAR"), shut = location("SHUT");
  struct Case {
    std::string name;
    double stock, par, reorder;
    // A suggestion of 0 is still a listed row, so it needs a value different from not being
    // listed.
    std::optional<double> suggested;  // nullopt: not listed
  };
  // A is above its reorder level of 5 but below par, and gets 20 - 12 = 8. C sits exactly at its
  // reorder level and is listed with 0, as is D with no levels set. E keeps its fraction: 2 - 1.25
  // = 0.75.
  std::vector<Case> cases = {
      {"A below par", 12, 20, 5, 8}, {"B above par", 21, 20, 5, std::nullopt},
      {"C at reorder", 10, 0, 10, 0}, {"D all zero", 0, 0, 0, 0},
      {"E fraction", 1.25, 2, 0, 0.75},
  };
  // The names begin with letters in order because the result is sorted by item name and compared
  // by position below.
  for (const auto& c : cases) stockAt(item(c.name), store, c.stock, c.par, c.reorder);
  // This item and the next have no stock and a par of 5, so they would be listed if the item were
  // active and the location open.
  auto hidden = item("F inactive item");
  stockAt(hidden, store, 0, 5, 5);
  inventory->DeleteItem(hidden);
  stockAt(item("G closed location"), shut, 0, 5, 5);
  inventory->DeleteLocation(shut);
  stockAt(item("H at the bar"), bar, 1, 3, 0);

  auto all = svc.ListReplenishmentSuggestions("", 0);
  // Four from the table of cases, all but B, plus the one at the bar.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].location_code, "BAR");  // by location code, then item name
  EXPECT_DOUBLE_EQ(all[0].suggested_qty, 2);
  auto atStore = svc.ListReplenishmentSuggestions(store, 0);
  std::vector<Case> listed;
  for (const auto& c : cases)
    if (c.suggested) listed.push_back(c);
  // Stops on a different count, before the loop indexes both lists together.
  ASSERT_EQ(atStore.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(atStore[i].item_name, listed[i].name);
    EXPECT_DOUBLE_EQ(atStore[i].suggested_qty, *listed[i].suggested) << listed[i].name;
  }
  // A limit of 2 cuts the five rows short, whereas the 0 used above returned them all.
  EXPECT_EQ(svc.ListReplenishmentSuggestions("", 2).size(), 2u);
  // The filter takes a location id; a location code such as this is refused and not looked up.
  expectKind(ErrorKind::InvalidInput, "invalid input: invalid uuid", [&] { svc.ListReplenishmentSuggestions("bar", 0); });
}

}  // namespace
}  // namespace tovrel::inventory
