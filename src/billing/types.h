// Records of billing (bills, their charge lines and payments, the unified list of
// bills and unbilled restaurant orders) with their JSON form and the vocabularies.
// Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::billing {

struct BillItem {
  std::string id;
  std::string bill_id;
  std::string item_type;
  std::string description;
  double quantity = 1;
  double unit_price = 0;
  double amount = 0;
  std::optional<std::string> reference_id;
  std::string notes;
  std::string created_at;
};

struct Payment {
  std::string id;
  std::string bill_id;
  double amount = 0;
  std::string payment_method;
  std::string reference;
  std::string notes;
  uint64_t received_by = 0;
  std::string received_by_name;
  std::string created_at;
};

struct Bill {
  std::string id;
  std::string bill_number;
  std::optional<std::string> reservation_id;
  std::optional<std::string> guest_id;
  std::string guest_name;
  std::string guest_mobile;
  std::string bill_type;
  std::string status;
  double sub_total = 0;
  double tax_amount = 0;
  double discount_total = 0;
  double grand_total = 0;
  double paid_amount = 0;
  double balance = 0;
  std::string notes;
  uint64_t created_by = 0;
  std::string created_by_name;
  std::optional<std::string> finalized_at;
  std::string created_at;
  std::string updated_at;
  // Loaded on single-bill answers; null in the plain list.
  std::optional<std::vector<BillItem>> items;
  std::optional<std::vector<Payment>> payments;
};

// One row of the unified list: a bill or a restaurant order that has no bill.
struct UnifiedRow {
  std::string id;
  std::string number;
  std::string source;  // "BILL" or "POS_ORDER"
  std::string customer_name;
  std::string customer_phone;
  std::string customer_type;
  std::string payment_status;
  std::string raw_status;
  double grand_total = 0;
  double paid_amount = 0;
  double balance = 0;
  std::string payment_method;
  std::string comp_reason;
  std::string notes;
  std::string created_at;
  int64_t created_us = 0;  // created_at in microseconds since 1970, for the list order; not sent
};

struct CreateBillInput {
  std::optional<std::string> reservation_id;
  std::optional<std::string> guest_id;
  std::string guest_name;
  std::string guest_mobile;
  std::string bill_type;
  std::string notes;
  uint64_t created_by = 0;
};

// A reservation's guest bill with its opening lines (the room nights) and the
// payment taken when it opens, if any (method, amount and receiving user).
struct GuestBillRequest {
  std::string reservation_id;
  std::optional<std::string> guest_id;
  std::string guest_name;
  std::string guest_mobile;
  uint64_t created_by = 0;
  std::vector<BillItem> lines;
  std::optional<Payment> advance;
};

// Charges posted to a reservation's open bill in one go (a restaurant order
// charged to the room), with tax to add to the bill. The bill is opened, as a
// "GUEST" bill named for guest_name, when the reservation has none open.
struct GuestBillPosting {
  std::string reservation_id;
  std::string guest_name;
  uint64_t created_by = 0;
  std::vector<BillItem> lines;  // posted in this order; lines at 0.00 are allowed
  double tax_amount = 0;
};

struct BillFilter {
  std::string status;
  std::string source;  // "direct", "reservation" or anything else for all
  int limit = 50;
  int offset = 0;
};

struct UnifiedFilter {
  std::string payment_status;  // "open", "paid" or anything else for all
  std::string customer_type;
  std::string date_from;  // YYYY-MM-DD, ignored when unreadable
  std::string date_to;
  int limit = 100;
  int offset = 0;
};

struct UnifiedPage {
  std::vector<UnifiedRow> items;
  int64_t total = 0;
};

// The unified list's filter as every source of its rows applies it.
struct UnifiedQuery {
  enum class Payment { Any, Open, Paid };
  std::string customer_type;  // upper-cased; empty for any
  std::optional<std::string> created_from, created_to;  // inclusive bounds, RFC 3339
  Payment payment = Payment::Any;
  int64_t first = 0;  // how many rows the list needs from the start of its order
};

// One source's rows for the unified list: the first rows in list order (newest
// first, then by number descending) and how many match in all.
struct UnifiedRows {
  std::vector<UnifiedRow> rows;
  int64_t total = 0;
};

void to_json(nlohmann::json& j, const BillItem& i);
void to_json(nlohmann::json& j, const Payment& p);
void to_json(nlohmann::json& j, const Bill& b);
void to_json(nlohmann::json& j, const UnifiedRow& r);

// Vocabularies; the normalisers trim and upper-case.
std::string normalizeBillType(std::string_view s);  // anything unknown becomes "WALK_IN"
bool isItemType(std::string_view s);
bool isPaymentMethod(std::string_view s);
std::string normalizeCode(std::string_view s);

// The display label of a unified row ("Full Paid", "Partial Paid", "Non Paid", "Voided").
std::string billPaymentStatus(const std::string& status, double grandTotal, double paid, double balance);
std::string orderPaymentStatus(const std::string& status, bool payLater);

// The page [offset, offset + limit) of the unified list from its sources' rows, each
// already in list order and holding at least its first offset + limit rows.
UnifiedPage mergeUnified(const UnifiedRows& a, const UnifiedRows& b, int64_t offset, int64_t limit);

}  // namespace tovrel::billing
