// The hooks of purchasing and payables, with fakes in place of the messaging
// and the live list: who is told what after a new order, after which changes
// the unpaid bills are pushed, and the start that finds no payments category.
#include <gtest/gtest.h>

#include "base/random.h"
#include "inventory/purchasing_service.h"
#include "support/expect_error.h"
#include "support/pg_harness.h"

namespace tovrel::inventory {
namespace {

using testing::TestDatabase;

// The declaration order matters: db must exist before ap and svc, which take its pool when they
// are built, and svc shares ap, so a bill opened by a receipt reaches the same payables object
// whose hook is counted here.
struct PurchasingHooks : ::testing::Test {
  TestDatabase db;
  std::shared_ptr<APService> ap = std::make_shared<APService>(db.sharedPool());
  PurchasingService svc{db.sharedPool(), ap};
  uint64_t user = 0;
  std::string store, supplier, rice;
  std::vector<notify::StaffNotice> notices;
  std::vector<std::tuple<std::string, std::string, size_t>> emails;
  int billPushes = 0, refreshes = 0;

  PurchasingHooks() {
    user = db.pool()
               .exec("INSERT INTO users (email, name, password_hash) VALUES ('b@hotel.lk', 'B', 'x') RETURNING id")
               .front()
               .get<uint64_t>(0);
    store = db.pool().exec("INSERT INTO locations (code, name, type) VALUES ('MAIN', 'Main', 'STORE') RETURNING id::text")
                .front()
                .get<std::string>(0);
    rice = db.pool().exec("INSERT INTO items (name, unit_type) VALUES ('Rice', 'kg') RETURNING id::text")
               .front()
               .get<std::string>(0);
    supplier = svc.CreateSupplier({.name = "Lanka Foods"}).id;
    // Init looks up the cashbook category for payments, so it has to run while that row still
    // exists; the last test deletes the row only after this point.
    ap->Init();
    ap->notify = [this] { ++billPushes; };
    svc.notifyStaff = [this](const notify::StaffNotice& n) { notices.push_back(n); };
    svc.newPurchaseOrderEmail = [this](const std::string& hotel, const std::string& number, size_t lines) {
      emails.emplace_back(hotel, number, lines);
      return "<p>" + number + "</p>";
    };
    svc.refreshCashbook = [this] { ++refreshes; };
    svc.hotelName = "Hill Lodge";
  }
  // Creates an order without a number and approves it as the same user. Both lines name the same
  // item, at different costs, so the whole order is worth 10 x 5 + 2 x 6 = 62.
  PurchaseOrder approvedOrder() {
    CreatePurchaseOrderRequest in{.supplier_id = supplier, .destination_id = store, .requested_by = user};
    in.lines.push_back({.item_id = rice, .ordered_qty = 10, .unit_cost = 5});
    in.lines.push_back({.item_id = rice, .ordered_qty = 2, .unit_cost = 6});
    return svc.ApprovePurchaseOrder(svc.CreatePurchaseOrder(in).id, user);
  }
  // Receives against the first line only. Just ids are read from o, so a copy taken before an
  // earlier receipt can be passed again.
  void receive(const PurchaseOrder& o, double qty, std::optional<std::string> type = std::nullopt) {
    ReceivePurchaseOrderRequest in{.payment_type = std::move(type), .received_by = user};
    in.lines.push_back({.line_id = o.lines[0].id, .received_qty = qty});
    svc.ReceivePurchaseOrder(o.id, in);
  }
};

TEST_F(PurchasingHooks, ANewOrderTellsItsApprovers) {
  // The number goes in as "po-9" and is expected back as "PO-9" everywhere below, which pins the
  // upper-casing on creation.
  CreatePurchaseOrderRequest in{.order_number = "po-9", .supplier_id = supplier, .destination_id = store,
                                .requested_by = user};
  in.lines.push_back({.item_id = rice, .ordered_qty = 1});
  in.lines.push_back({.item_id = rice, .ordered_qty = 2});
  svc.CreatePurchaseOrder(in);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].permission, "inventory:purchase_orders:approve");
  EXPECT_EQ(notices[0].subject, "New Purchase Order: PO-9");
  EXPECT_EQ(notices[0].html, "<p>PO-9</p>");
  EXPECT_EQ(notices[0].sms,
            "[Hill Lodge] New PO PO-9 requires your approval. Please log in to the dashboard to review.");
  ASSERT_EQ(emails.size(), 1u);
  // The size is the number of lines, 2, and not the quantity ordered, which is 1 + 2 = 3.
  EXPECT_EQ(emails[0], std::make_tuple(std::string("Hill Lodge"), std::string("PO-9"), size_t{2}));

  // A refused order tells no one; a failing hook does not fail the order.
  EXPECT_THROW(svc.CreatePurchaseOrder(in), Error);
  // The request still holds the number already taken by the first order, so the second creation is
  // refused before any notice goes out.
  EXPECT_EQ(notices.size(), 1u);
  svc.notifyStaff = [](const notify::StaffNotice&) { throw Error("mail server away"); };
  // A fresh number is needed here, or the creation would fail as a duplicate and never reach the
  // throwing hook.
  in.order_number = "PO-10";
  EXPECT_EQ(svc.CreatePurchaseOrder(in).order_number, "PO-10");
}

TEST_F(PurchasingHooks, TheUnpaidBillsArePushedAfterEveryChangeOfThem) {
  PurchaseOrder o = approvedOrder();
  receive(o, 4);  // opens a CREDIT bill
  EXPECT_EQ(billPushes, 1);
  EXPECT_EQ(refreshes, 1);
  receive(o, 1);  // the bill is there already
  EXPECT_EQ(billPushes, 1);
  EXPECT_EQ(refreshes, 2);

  // The receipts have opened exactly one bill so far, so the first entry is that one; at() throws
  // if the list is empty.
  const std::string billId = ap->ListBills({}).bills.at(0).id;
  ap->PayBill(billId, {.amount = 5, .payment_method = "cash", .payment_date = "2026-03-01", .recorded_by = user});
  // The payment of 5 is accepted with its method in lower case. The next one, 500, exceeds even
  // the full order value of 62 and must be refused.
  EXPECT_EQ(billPushes, 2);
  EXPECT_THROW(ap->PayBill(billId, {.amount = 500, .payment_method = "cash", .payment_date = "2026-03-01",
                                    .recorded_by = user}),
               Error);
  EXPECT_EQ(billPushes, 2);  // nothing changed

  // A bill entered by hand, with no purchase order behind it and nothing paid, so that it can be
  // voided next.
  auto made = ap->CreateBill({.supplier_id = supplier, .bill_date = "2026-03-01", .due_date = "2026-04-01",
                              .total_amount = 20, .payment_type = "CREDIT", .created_by = user});
  EXPECT_EQ(billPushes, 3);
  ap->VoidBill(made.id);
  EXPECT_EQ(billPushes, 4);
  // Voiding a second time is an error, so the count stays at 4: opened, paid, created, voided.
  EXPECT_THROW(ap->VoidBill(made.id), Error);
  EXPECT_EQ(billPushes, 4);
}

TEST_F(PurchasingHooks, PayablesCannotStartWithoutTheirCashbookCategory) {
  db.pool().exec("DELETE FROM cashbook_categories WHERE code = 'SYS-EXP-AP-PAYMENT'");
  // A new instance is needed because the fixture's own ap has already passed its Init.
  APService fresh(db.sharedPool());
  try {
    fresh.Init();
    // Reached only if Init did not throw; a plain EXPECT_THROW could not check how the message
    // begins.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("resolve AP cashbook category (run seed first): ")) << e.what();
  }
  // A cash receipt cannot book its payment either, and leaves nothing behind.
  PurchaseOrder o = approvedOrder();
  EXPECT_THROW(receive(o, 1, "CASH"), Error);
  // The stock staying at 0 shows that the goods were rolled back together with the failed payment.
  EXPECT_EQ(db.pool().exec("SELECT current_stock FROM items WHERE id = $1::uuid", rice).front().get<double>(0), 0);
  EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace tovrel::inventory
