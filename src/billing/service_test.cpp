/*
 * Runs the billing service against a real PostgreSQL test database and checks the bills it
 * returns, the rows it leaves behind and the errors it throws. The fixture supplies a user, a
 * counter of cashbook refreshes and the real source of unbilled orders. Tests go through the
 * service's public calls and turn to SQL where they need something those calls do not offer, such
 * as a chosen creation time or a restaurant order. The last two tests call the service from
 * several threads to show that its locks keep numbers distinct and totals complete.
 */
#include "billing/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/bridges/unbilled_orders.h"
#include "base/strings.h"
#include "support/expect_error.h"
#include "support/pg_harness.h"

namespace tovrel::billing {
namespace {

using testing::TestDatabase;

// GoogleTest builds a new fixture for each test, so the user, the counter and the service start
// afresh every time.
struct Billing : ::testing::Test {
  TestDatabase db;
  // Must stay below db: members are initialised in the order they are declared, and this one takes
  // its pool from the database.
  Service svc{db.sharedPool()};
  uint64_t user = 0;
  int refreshes = 0;
  Billing() {
    user = db.pool()
               .exec("INSERT INTO users (email, name, password_hash) VALUES ('desk@hotel.lk', 'Front Desk', 'x') "
                     "RETURNING id")
               .front()
               .get<uint64_t>(0);
    svc.refreshCashbook = [this] { ++refreshes; };
    // Without this hook the unified list would hold bills only and the tests that mix in orders
    // would fail.
    svc.unbilledOrders = app::unbilledPosOrders;
  }
  // A reservation of a new guest, for the bills that belong to one.
  std::string newReservation() {
    // A single statement creates the guest and the reservation, so the new guest's id passes
    // straight from one insert to the other.
    return db.pool()
        .exec("WITH g AS (INSERT INTO guests (name, phone) VALUES ('G', '1') RETURNING id) "
              "INSERT INTO reservations (guest_id, booking_type, check_in, check_out, created_by) "
              "SELECT id, 'RO', now(), now() + interval '1 day', $1 FROM g RETURNING id::text",
              user)
        .front()
        .get<std::string>(0);
  }
  // The padded name and the lower-case type are deliberate: they make every bill opened here pass
  // through the trimming and the normalising of codes.
  Bill open(const std::string& type = "walk_in") {
    CreateBillInput in;
    in.guest_name = "  Nimal Perera ";
    in.bill_type = type;
    in.created_by = user;
    return svc.CreateBill(in);
  }
};

BillFilter billFilter(std::string status, std::string source, int limit = 50, int offset = 0) {
  BillFilter f;
  f.status = std::move(status);
  f.source = std::move(source);
  f.limit = limit;
  f.offset = offset;
  return f;
}

// Empty strings leave a filter unset, and the limit of 100 is well above the rows any test
// creates, so a test sees everything unless it asks for a smaller page.
UnifiedFilter unified(std::string paymentStatus, std::string customerType = "", std::string from = "",
                      std::string to = "", int limit = 100, int offset = 0) {
  UnifiedFilter f;
  f.payment_status = std::move(paymentStatus);
  f.customer_type = std::move(customerType);
  f.date_from = std::move(from);
  f.date_to = std::move(to);
  f.limit = limit;
  f.offset = offset;
  return f;
}

using testing::expectKind;

TEST_F(Billing, NumbersCountEveryBillIncludingVoided) {
  Bill a = open();
  EXPECT_EQ(a.bill_number, "BILL-00001");
  EXPECT_EQ(a.status, "OPEN");
  EXPECT_EQ(a.bill_type, "WALK_IN");
  EXPECT_EQ(a.guest_name, "Nimal Perera");
  EXPECT_EQ(a.created_by_name, "Front Desk");
  // The voided bill keeps its row and so its place in the count. It is the second of four, which
  // makes the last one BILL-00004 and not BILL-00003.
  svc.VoidBill(open("GUEST").id);
  open("room");
  EXPECT_EQ(open().bill_number, "BILL-00004");
  // The single refresh comes from the void; opening a bill does not touch the takings.
  EXPECT_EQ(refreshes, 1);
}

TEST_F(Billing, ArithmeticOfLinesDiscountsTaxAndPayments) {
  Bill b = open();
  svc.AddBillItem(b.id, "room", "Room 101", std::nullopt, "", 2, 15000);
  // The discount is entered as a positive 2000 and the type, given with blanks around it, turns it
  // into a deduction.
  svc.AddBillItem(b.id, " DISCOUNT ", "Loyalty", std::nullopt, "", 1, 2000);
  b = svc.AddTaxAmount(b.id, 1560);
  EXPECT_DOUBLE_EQ(b.sub_total, 30000);
  EXPECT_DOUBLE_EQ(b.discount_total, 2000);
  // 2 x 15000 is 30000, less the discount of 2000, plus 1560 tax, gives 29560.
  EXPECT_DOUBLE_EQ(b.grand_total, 29560);
  b = svc.AddPayment(b.id, " bank_transfer ", " ref-1 ", "", user, 10000);
  EXPECT_DOUBLE_EQ(b.paid_amount, 10000);
  EXPECT_DOUBLE_EQ(b.balance, 19560);
  ASSERT_EQ(b.payments->size(), 1u);
  EXPECT_EQ((*b.payments)[0].payment_method, "BANK_TRANSFER");
  EXPECT_EQ((*b.payments)[0].reference, "ref-1");
  EXPECT_EQ((*b.payments)[0].received_by_name, "Front Desk");
  // Two lines and a tax were added as well, but only the payment refreshes the cashbook.
  EXPECT_EQ(refreshes, 1);

  // Overpaying is accepted and shows as a negative balance.
  b = svc.AddPayment(b.id, "cash", "", "", user, 20000);
  // 10000 and 20000 are paid against 29560, which leaves -440.
  EXPECT_DOUBLE_EQ(b.balance, -440);

  // Payments and tax are kept to the cent, halves away from zero.
  struct Case {
    // 2.675 and 1.005 have no exact double and are held slightly below the half cent, so plain
    // rounding of the binary value would give 2.67 and 1.00. The last amount is the largest that
    // numeric(12,2) can hold.
    double amount, want;
  } cents[] = {{0.005, 0.01}, {2.675, 2.68}, {1.005, 1.01}, {9999999999.99, 9999999999.99}};
  for (const auto& c : cents) {
    // A new bill for each case keeps the payment at index 0 and stops tax from adding up across
    // cases.
    Bill p = open();
    EXPECT_DOUBLE_EQ((*svc.AddPayment(p.id, "CASH", "", "", user, c.amount).payments)[0].amount, c.want) << c.amount;
    EXPECT_DOUBLE_EQ(svc.AddTaxAmount(p.id, c.amount).tax_amount, c.want) << c.amount;
  }
}

TEST_F(Billing, LineAmountsAreRoundedAndDiscountsNeverGoBelowTax) {
  struct Case {
    // The price is rounded before it is multiplied: 3 at 10.125 becomes 3 x 10.13 = 30.39, where
    // rounding only the product 30.375 would give 30.38. Quantities of 0 and -3 are stored as 1.
    double qty, price, wantQty, wantPrice, wantAmount;
  } cases[] = {
      {0, 500, 1, 500, 500},
      {-3, 500, 1, 500, 500},
      {2.5, 99.999, 2.5, 100, 250},
      {3, 10.125, 3, 10.13, 30.39},
      {3, 1.005, 3, 1.01, 3.03},
      // Exact products ending in a half cent, which doubles land just below.
      {0.7, 0.35, 0.7, 0.35, 0.25},
      {0.1, 0.35, 0.1, 0.35, 0.04},
      {0.18, 26.75, 0.18, 26.75, 4.82},
      {1, 9999999999.99, 1, 9999999999.99, 9999999999.99},
  };
  for (const auto& c : cases) {
    Bill b = open();
    b = svc.AddBillItem(b.id, "SERVICE", " Laundry ", std::nullopt, " bag ", c.qty, c.price);
    ASSERT_EQ(b.items->size(), 1u);
    const BillItem& i = (*b.items)[0];
    EXPECT_DOUBLE_EQ(i.quantity, c.wantQty) << c.qty;
    EXPECT_DOUBLE_EQ(i.unit_price, c.wantPrice) << c.price;
    EXPECT_DOUBLE_EQ(i.amount, c.wantAmount) << c.qty << " x " << c.price;
    EXPECT_EQ(i.description, "Laundry");
    EXPECT_EQ(i.notes, "bag");
  }
  Bill b = open();
  svc.AddBillItem(b.id, "POS", "Dinner", std::nullopt, "", 1, 1000);
  svc.AddTaxAmount(b.id, 120);
  // The discount of 5000 can use up only the 1000 of charges. The tax of 120 stays due, where a
  // plain sum would give -3880.
  b = svc.AddBillItem(b.id, "DISCOUNT", "Manager", std::nullopt, "", 1, 5000);
  EXPECT_DOUBLE_EQ(b.grand_total, 120);
  EXPECT_DOUBLE_EQ(b.balance, 120);
}

TEST_F(Billing, StatusRulesForItemsPaymentsFinalizeAndVoid) {
  Bill b = open();
  svc.AddBillItem(b.id, "ROOM", "Room", std::nullopt, "", 1, 100);
  b = svc.FinalizeBill(b.id);
  EXPECT_EQ(b.status, "FINALIZED");
  EXPECT_TRUE(b.finalized_at.has_value());
  expectKind(ErrorKind::InvalidInput, "invalid input: can only add items to OPEN bills",
             [&] { svc.AddBillItem(b.id, "ROOM", "Room", std::nullopt, "", 1, 100); });
  // Finalising closes the bill to new lines but not to money, so the 100 owed can still be paid.
  EXPECT_DOUBLE_EQ(svc.AddPayment(b.id, "CARD", "", "", user, 100).balance, 0);
  // The bill exists, but finalising needs an OPEN one, and both cases share one answer.
  expectKind(ErrorKind::NotFound, "not found", [&] { svc.FinalizeBill(b.id); });
  EXPECT_EQ(svc.VoidBill(b.id).status, "VOIDED");
  // Voiding twice is accepted and leaves the bill as it was.
  EXPECT_EQ(svc.VoidBill(b.id).status, "VOIDED");
  expectKind(ErrorKind::InvalidInput, "invalid input: cannot add payment to voided bill",
             [&] { svc.AddPayment(b.id, "CASH", "", "", user, 5); });
  // Voiding keeps the totals, lines and payments.
  Bill v = svc.GetBill(b.id);
  EXPECT_EQ(v.items->size(), 1u);
  EXPECT_EQ(v.payments->size(), 1u);
  EXPECT_DOUBLE_EQ(v.paid_amount, 100);
}

TEST_F(Billing, InputErrors) {
  Bill b = open();
  // Well formed but never inserted, so it passes the id check and the call fails only when the
  // bill is looked up.
  const std::string missing = "00000000-0000-4000-8000-000000000000";
  struct Case {
    const char* name;
    ErrorKind kind;
    // The full text is compared because one kind covers many failures. Twice 9999999999.99
    // overflows in the database as an amount, while a price of 9999999999.995 rounds up to
    // 10000000000.00 and is refused beforehand as a unit_price.
    std::string text;
    std::function<void()> call;
  } cases[] = {
      {"item type", ErrorKind::InvalidInput, "invalid input: unsupported item_type",
       [&] { svc.AddBillItem(b.id, "MINIBAR", "x", std::nullopt, "", 1, 1); }},
      {"negative price", ErrorKind::InvalidInput, "invalid input: unit_price cannot be negative",
       [&] { svc.AddBillItem(b.id, "POS", "x", std::nullopt, "", 1, -1); }},
      {"item on missing bill", ErrorKind::NotFound, "not found",
       [&] { svc.AddBillItem(missing, "POS", "x", std::nullopt, "", 1, 1); }},
      {"zero payment", ErrorKind::InvalidInput, "invalid input: amount must be positive",
       [&] { svc.AddPayment(b.id, "CASH", "", "", user, 0); }},
      {"negative payment", ErrorKind::InvalidInput, "invalid input: amount must be positive",
       [&] { svc.AddPayment(b.id, "CASH", "", "", user, -10); }},
      {"method", ErrorKind::InvalidInput, "invalid input: unsupported payment_method",
       [&] { svc.AddPayment(b.id, "crypto", "", "", user, 10); }},
      {"payment under half a cent", ErrorKind::InvalidInput, "invalid input: amount must be positive",
       [&] { svc.AddPayment(b.id, "CASH", "", "", user, 0.0049); }},
      {"payment beyond numeric(12,2)", ErrorKind::InvalidInput, "invalid input: amount is out of range",
       [&] { svc.AddPayment(b.id, "CASH", "", "", user, 1e10); }},
      {"line beyond numeric(12,2)", ErrorKind::InvalidInput, "invalid input: amount is out of range",
       [&] { svc.AddBillItem(b.id, "POS", "x", std::nullopt, "", 2, 9999999999.99); }},
      {"price rounding beyond numeric(12,2)", ErrorKind::InvalidInput, "invalid input: unit_price is out of range",
       [&] { svc.AddBillItem(b.id, "POS", "x", std::nullopt, "", 1, 9999999999.995); }},
      {"receiver", ErrorKind::InvalidInput, "invalid input: received_by is required",
       [&] { svc.AddPayment(b.id, "CASH", "", "", 0, 10); }},
      {"payment on missing bill", ErrorKind::NotFound, "not found",
       [&] { svc.AddPayment(missing, "CASH", "", "", user, 10); }},
      {"bad id", ErrorKind::InvalidInput, "invalid input: invalid uuid", [&] { svc.GetBill("12"); }},
      {"creator", ErrorKind::InvalidInput, "invalid input: created_by is required",
       [&] { svc.CreateBill(CreateBillInput{}); }},
      {"no open bill", ErrorKind::NotFound, "not found", [&] { svc.GetBillByReservationID(missing); }},
  };
  for (auto& c : cases) {
    // Names the case in a failure message, since all cases share the assertion below.
    SCOPED_TRACE(c.name);
    expectKind(c.kind, c.text, c.call);
  }
  // All the failed calls aimed at this one bill, so an empty bill shows that none of them left a
  // line or a payment behind, including those that failed inside a transaction.
  Bill after = svc.GetBill(b.id);
  EXPECT_TRUE(after.items->empty());
  EXPECT_TRUE(after.payments->empty());
  EXPECT_EQ(refreshes, 0);
}

// The phone has 29 characters and its first 20 end at the "e" of "ext."; the name goes from 160
// characters to 150. Both are shortened and the bill still opens.
TEST_F(Billing, LongGuestPhoneIsCutToTheBillColumn) {
  CreateBillInput in;
  in.guest_mobile = "+94 (0)77 123 4567 ext. 12345";
  in.guest_name = std::string(160, 'a');
  in.created_by = user;
  Bill b = svc.CreateBill(in);
  EXPECT_EQ(b.guest_mobile, "+94 (0)77 123 4567 e");
  EXPECT_EQ(b.guest_name.size(), 150u);
  // The limit counts characters, not bytes. A Sinhala letter takes three bytes in UTF-8, so a cut
  // at three bytes would keep only the first.
  EXPECT_EQ(cutChars("ශ්‍රී ලංකා", 3), "ශ්‍");
}

TEST_F(Billing, OpenBillOfAReservationAndListFilters) {
  std::string reservation = newReservation();
  CreateBillInput in;
  in.reservation_id = reservation;
  in.bill_type = "guest";
  in.created_by = user;
  Bill first = svc.CreateBill(in);
  open();
  EXPECT_EQ(svc.GetBillByReservationID(reservation).id, first.id);
  svc.FinalizeBill(first.id);
  // The bill still exists, but the lookup by reservation considers open bills only.
  EXPECT_THROW(svc.GetBillByReservationID(reservation), Error);

  EXPECT_EQ(svc.ListBills({}).size(), 2u);
  // Listed bills come without their lines: items is absent, which differs from the empty list of a
  // bill loaded in full.
  EXPECT_FALSE(svc.ListBills({})[0].items.has_value());
  // One of the two bills has a reservation and one has none, so each source matches exactly one.
  // The mixed case here and the blanks around the status below must not matter.
  EXPECT_EQ(svc.ListBills(billFilter("", "Reservation")).size(), 1u);
  EXPECT_EQ(svc.ListBills(billFilter("", "direct")).size(), 1u);
  EXPECT_EQ(svc.ListBills(billFilter(" finalized ", "")).size(), 1u);
  EXPECT_EQ(svc.ListBills(billFilter("", "", 1)).size(), 1u);
  // Skipping one of two bills leaves one.
  EXPECT_EQ(svc.ListBills(billFilter("", "", 50, 1)).size(), 1u);
}

TEST_F(Billing, UnifiedListShowsBillsAndUnbilledOrders) {
  Bill paid = open();
  svc.AddBillItem(paid.id, "POS", "Lunch", std::nullopt, "", 1, 1000);
  svc.AddPayment(paid.id, "CASH", "", "", user, 1000);
  Bill partial = open("GUEST");
  svc.AddBillItem(partial.id, "ROOM", "Room", std::nullopt, "", 1, 1000);
  svc.AddPayment(partial.id, "CASH", "", "", user, 400);
  Bill empty = open();
  Bill voided = open();
  svc.VoidBill(voided.id);
  // Orders are written directly in SQL, since the billing service only reads them. The bill id
  // decides whether an order belongs in the list at all.
  auto order = [&](const char* number, const char* status, bool payLater, std::optional<std::string> bill) {
    db.pool().exec(
        "INSERT INTO pos_orders (order_number, order_type, status, grand_total, pay_later, bill_id, guest_name, "
        "payment_method, created_by) VALUES ($1, 'DINE_IN', $2, 500, $3, $4::uuid, 'Table 4', 'CASH', $5)",
        std::string(number), std::string(status), payLater, bill, user);
  };
  order("POS-00001", "COMPLETED", false, std::nullopt);
  order("POS-00002", "COMPLETED", true, std::nullopt);
  order("POS-00003", "OPEN", false, std::nullopt);
  order("POS-00004", "CANCELLED", false, std::nullopt);
  order("POS-00005", "COMPLETED", false, paid.id);  // posted to a bill: never listed

  std::map<std::string, UnifiedRow> all;
  UnifiedPage page = svc.ListUnified({});
  // Four bills and four orders; the fifth order is already on a bill and would otherwise be
  // counted twice.
  EXPECT_EQ(page.total, 8);
  for (auto& r : page.items) all[r.number] = r;
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[paid.bill_number].payment_status, "Full Paid");
  EXPECT_EQ(all[partial.bill_number].payment_status, "Partial Paid");
  EXPECT_EQ(all[partial.bill_number].customer_type, "GUEST");
  // A bill with nothing charged and nothing paid has a balance of 0, yet it must not show as paid.
  EXPECT_EQ(all[empty.bill_number].payment_status, "Non Paid");
  EXPECT_EQ(all[voided.bill_number].payment_status, "Voided");
  EXPECT_EQ(all["POS-00001"].payment_status, "Full Paid");
  EXPECT_DOUBLE_EQ(all["POS-00001"].paid_amount, 500);
  // A completed order to be paid later shows as partly paid although its whole 500 is still owed.
  EXPECT_EQ(all["POS-00002"].payment_status, "Partial Paid");
  EXPECT_DOUBLE_EQ(all["POS-00002"].balance, 500);
  EXPECT_EQ(all["POS-00003"].payment_status, "Non Paid");
  EXPECT_EQ(all["POS-00004"].payment_status, "Voided");
  EXPECT_EQ(all["POS-00001"].source, "POS_ORDER");
  EXPECT_EQ(all["POS-00001"].payment_method, "CASH");

  auto numbers = [&](UnifiedFilter f) {
    std::set<std::string> out;
    UnifiedPage p = svc.ListUnified(f);
    for (auto& r : p.items) out.insert(r.number);
    // Holds because these filters ask for up to 100 rows, so the page contains everything that the
    // total counts. It also catches a number listed twice.
    EXPECT_EQ(p.total, static_cast<int64_t>(out.size()));
    return out;
  };
  // The filter does not simply follow the displayed status: POS-00002 shows "Partial Paid" and is
  // listed here, while the partly paid bill falls under "open". Voided entries appear in neither.
  EXPECT_EQ(numbers(unified("PAID")),
            (std::set<std::string>{paid.bill_number, "POS-00001", "POS-00002"}));
  EXPECT_EQ(numbers(unified(" open")),
            (std::set<std::string>{partial.bill_number, empty.bill_number, "POS-00003"}));
  EXPECT_EQ(numbers(unified("", "guest")), (std::set<std::string>{partial.bill_number}));
  EXPECT_EQ(numbers(unified("", "", "2999-01-01")).size(), 0u);
  EXPECT_EQ(numbers(unified("", "", "", "2000-01-01")).size(), 0u);
  // 30 February does not exist. Taken as an upper bound it would hide all of these rows, which
  // were created just now, so finding 8 shows that it was ignored.
  EXPECT_EQ(numbers(unified("", "", "not-a-date", "2024-02-30")).size(), 8u);
  EXPECT_EQ(numbers(unified("", "", "0000-01-01", "+001-01-01")).size(), 8u);  // no such days: ignored
  // Eight rows with six skipped leave two for a page of three, while the total still counts all
  // eight.
  UnifiedPage limited = svc.ListUnified(unified("", "", "", "", 3, 6));
  EXPECT_EQ(limited.items.size(), 2u);
  EXPECT_EQ(limited.total, 8);
}

TEST_F(Billing, UnifiedDatesAreTheHotelsDays) {
  // Shares the database with svc and differs only in its zone, so any difference in the counts
  // comes from where the day begins.
  Service colombo{db.sharedPool(), std::make_shared<const db::HotelZone>("Asia/Colombo")};
  Bill evening = open();  // 01:30 on 2 March in Colombo
  // Half a second before midnight UTC, to show that a day runs to its very end and not just to
  // 23:59:59. In Colombo, 5:30 ahead, it is already 05:29:59.5 on 2 March.
  Bill lastSecond = open();
  db.pool().exec("UPDATE bills SET created_at = '2024-03-01T20:00:00Z' WHERE id = $1::uuid", evening.id);
  db.pool().exec("UPDATE bills SET created_at = '2024-03-01T23:59:59.5Z' WHERE id = $1::uuid", lastSecond.id);
  auto count = [](Service& s, const char* from, const char* to) {
    return s.ListUnified(unified("", "", from, to)).total;
  };
  struct Case {
    const char* from;
    const char* to;
    // Both bills fall on 1 March in UTC and on 2 March in Colombo, so the same filter finds both
    // in one zone and none in the other. With only a start of 1 March, both zones find them.
    int64_t utc, inColombo;
  } cases[] = {
      {"2024-03-01", "2024-03-01", 2, 0},
      {"2024-03-02", "2024-03-02", 0, 2},
      {"2024-03-01", "", 2, 2},
      {"", "2024-03-01", 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count(svc, c.from, c.to), c.utc) << c.from << ".." << c.to;
    EXPECT_EQ(count(colombo, c.from, c.to), c.inColombo) << c.from << ".." << c.to;
  }
}

TEST_F(Billing, AGuestBillOpensWithItsAdvanceOrNotAtAll) {
  std::string reservation = newReservation();
  GuestBillRequest req;
  req.reservation_id = reservation;
  req.created_by = user;
  BillItem room;
  room.item_type = "ROOM";
  room.description = "Room 101";
  room.quantity = 2;
  // Rounds to 1000.01 before it is doubled, so the bill comes to 2000.02; rounding only the
  // product would give 2000.01.
  room.unit_price = 1000.005;
  req.lines = {room};
  req.advance = Payment{};
  req.advance->amount = 500;
  req.advance->payment_method = "crypto";
  req.advance->received_by = user;
  expectKind(ErrorKind::InvalidInput, "invalid input: unsupported payment_method", [&] { svc.OpenGuestBill(req); });
  // The method is checked after the bill and its line have been inserted, so a count of 0 proves
  // that they were rolled back.
  EXPECT_EQ(db.pool().exec("SELECT COUNT(*) FROM bills").front().get<int64_t>(0), 0);

  req.advance->payment_method = " cash ";
  EXPECT_TRUE(svc.OpenGuestBill(req));
  Bill b = svc.GetBillByReservationID(reservation);
  EXPECT_DOUBLE_EQ(b.grand_total, 2000.02);
  EXPECT_DOUBLE_EQ(b.balance, 1500.02);
  // A second advance finds the open bill and lands on it, without more lines.
  EXPECT_FALSE(svc.OpenGuestBill(req));
  b = svc.GetBillByReservationID(reservation);
  EXPECT_EQ(b.items->size(), 1u);
  EXPECT_EQ(b.payments->size(), 2u);
  // Two advances of 500 are taken from 2000.02, and the single line shows that the room was not
  // charged again.
  EXPECT_DOUBLE_EQ(b.balance, 1000.02);
  // One refresh for each advance that was committed; the refused one caused none.
  EXPECT_EQ(refreshes, 2);
}

// Bills and unbilled orders share one order, newest first and then by number, so
// pages of any size follow each other without gaps or repeats.
TEST_F(Billing, UnifiedPagesInterleaveBillsAndOrders) {
  // Opening stamps the current time, so the creation time is overwritten afterwards to fix the
  // bill's place in the list.
  auto bill = [&](const char* createdAt) {
    Bill b = open();
    db.pool().exec("UPDATE bills SET created_at = $2::timestamptz WHERE id = $1::uuid", b.id, std::string(createdAt));
    return b.bill_number;
  };
  auto order = [&](const char* number, const char* createdAt) {
    db.pool().exec(
        "INSERT INTO pos_orders (order_number, order_type, status, grand_total, created_by, created_at) "
        "VALUES ($1, 'DINE_IN', 'OPEN', 500, $2, $3::timestamptz)",
        std::string(number), user, std::string(createdAt));
    return std::string(number);
  };
  std::string b1 = bill("2024-03-01T10:00:00Z"), o1 = order("POS-00001", "2024-03-01T11:00:00Z");
  std::string b2 = bill("2024-03-01T12:00:00.5Z"), o2 = order("POS-00002", "2024-03-01T12:00:00.5Z");
  std::string b3 = bill("2024-03-01T14:00:00Z"), o3 = order("POS-00003", "2024-03-01T14:00:00.25Z");
  // The second pair shares one timestamp, so the number decides, in descending order: "POS-00002"
  // comes before "BILL-00002". The third pair is a quarter of a second apart, which would be lost
  // if times were compared by whole seconds.
  const std::vector<std::string> expected = {o3, b3, o2, b2, o1, b1};

  // Size 7 holds all six rows at once. Sizes 1, 2, 3 and 6 also ask for a page at offset 6, past
  // the end, which must be empty and still report the total.
  for (int size = 1; size <= 7; ++size) {
    SCOPED_TRACE(size);
    std::vector<std::string> seen;
    for (int offset = 0; offset < 7; offset += size) {
      UnifiedPage page = svc.ListUnified(unified("", "", "", "", size, offset));
      EXPECT_EQ(page.total, 6);
      for (auto& r : page.items) seen.push_back(r.number);
    }
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(Billing, ConcurrentCreatorsDrawUniqueGapFreeNumbers) {
  constexpr int kThreads = 8, kEach = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // An exception that leaves a thread's function ends the whole program, so failures are
        // counted here and checked after the join.
        try {
          open();
        } catch (...) {
          ++failures;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto r = db.pool().exec("SELECT COUNT(DISTINCT bill_number), MIN(bill_number), MAX(bill_number) FROM bills");
  // 40 distinct numbers from BILL-00001 to BILL-00040 leave no room for a gap. The numbers are
  // compared as text, which works because they are padded to equal length.
  EXPECT_EQ(r.front().get<int64_t>(0), kThreads * kEach);
  EXPECT_EQ(r.front().get<std::string>(1), "BILL-00001");
  EXPECT_EQ(r.front().get<std::string>(2), "BILL-00040");
}

// All threads write to one bill. Without turns on its row, a recalculation could miss a line that
// another transaction had not yet committed and store totals that are too low.
TEST_F(Billing, ConcurrentLinesAndPaymentsAreNeverLost) {
  Bill b = open();
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Four odd threads make 40 payments of 1.25, which is 50, and four even ones add 40 lines
        // of 10, which is 400, leaving 350.
        if (t % 2)
          svc.AddPayment(b.id, "CASH", "", "", user, 1.25);
        else
          svc.AddBillItem(b.id, "SERVICE", "Tea", std::nullopt, "", 1, 10);
      }
    });
  for (auto& t : threads) t.join();
  // Read after the join, so the totals are those stored by the last recalculation and must cover
  // all 80 changes.
  Bill after = svc.GetBill(b.id);
  EXPECT_EQ(after.items->size(), 40u);
  EXPECT_EQ(after.payments->size(), 40u);
  EXPECT_DOUBLE_EQ(after.sub_total, 400);
  EXPECT_DOUBLE_EQ(after.paid_amount, 50);
  EXPECT_DOUBLE_EQ(after.balance, 350);
}

}  // namespace
}  // namespace tovrel::billing
