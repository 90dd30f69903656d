/*
 * Writes billing records as JSON, normalises and checks billing codes, derives payment labels and
 * cuts one page out of two sorted row lists. The functions keep no state and work only on their
 * arguments. The vocabulary checks compare exactly, so raw input has to pass through normalizeCode
 * first. The unified list takes its order and its page bounds from mergeUnified, which depends on
 * both inputs being sorted the same way.
 */
#include "billing/types.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace tovrel::billing {

namespace {

// An unset optional becomes an explicit null, so its key stays in the object. A set one is
// converted by its own type; a vector of items or payments goes through the to_json of each
// element.
template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

constexpr std::array<std::string_view, 5> kItemTypes = {"ROOM", "POS", "SERVICE", "PACKAGE", "DISCOUNT"};
constexpr std::array<std::string_view, 5> kMethods = {"CASH", "CARD", "BANK_TRANSFER", "CHEQUE", "OTHER"};

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view s) {
  for (auto v : set)
    if (v == s) return true;
  return false;
}

}  // namespace

void to_json(nlohmann::json& j, const BillItem& i) {
  j = {{"id", i.id},
       {"bill_id", i.bill_id},
       {"item_type", i.item_type},
       {"description", i.description},
       {"quantity", i.quantity},
       {"unit_price", i.unit_price},
       {"amount", i.amount},
       {"reference_id", orNull(i.reference_id)},
       {"notes", i.notes},
       {"created_at", i.created_at}};
}

void to_json(nlohmann::json& j, const Payment& p) {
  j = {{"id", p.id},
       {"bill_id", p.bill_id},
       {"amount", p.amount},
       {"payment_method", p.payment_method},
       {"reference", p.reference},
       {"notes", p.notes},
       {"received_by", p.received_by},
       {"received_by_name", p.received_by_name},
       {"created_at", p.created_at}};
}

// For items and payments, an unset list is written as null and a loaded but empty one as [], so a
// reader can tell "not loaded" from "none".
void to_json(nlohmann::json& j, const Bill& b) {
  j = {{"id", b.id},
       {"bill_number", b.bill_number},
       {"reservation_id", orNull(b.reservation_id)},
       {"guest_id", orNull(b.guest_id)},
       {"guest_name", b.guest_name},
       {"guest_mobile", b.guest_mobile},
       {"bill_type", b.bill_type},
       {"status", b.status},
       {"sub_total", b.sub_total},
       {"tax_amount", b.tax_amount},
       {"discount_total", b.discount_total},
       {"grand_total", b.grand_total},
       {"paid_amount", b.paid_amount},
       {"balance", b.balance},
       {"notes", b.notes},
       {"created_by", b.created_by},
       {"created_by_name", b.created_by_name},
       {"finalized_at", orNull(b.finalized_at)},
       {"created_at", b.created_at},
       {"updated_at", b.updated_at},
       {"items", orNull(b.items)},
       {"payments", orNull(b.payments)}};
}

void to_json(nlohmann::json& j, const UnifiedRow& r) {
  j = {{"id", r.id},
       {"number", r.number},
       {"source", r.source},
       {"customer_name", r.customer_name},
       {"customer_phone", r.customer_phone},
       {"customer_type", r.customer_type},
       {"payment_status", r.payment_status},
       {"raw_status", r.raw_status},
       {"grand_total", r.grand_total},
       {"paid_amount", r.paid_amount},
       {"balance", r.balance},
       {"payment_method", r.payment_method},
       {"comp_reason", r.comp_reason},
       {"notes", r.notes},
       {"created_at", r.created_at}};
}

std::string normalizeCode(std::string_view s) { return toUpper(trim(s)); }

// " guest " gives "GUEST"; an empty string or "corporate" gives "WALK_IN".
std::string normalizeBillType(std::string_view s) {
  std::string t = normalizeCode(s);
  return t == "GUEST" ? t : "WALK_IN";
}

// "ROOM" passes, while "room" fails until it is normalised.
bool isItemType(std::string_view s) { return oneOf(kItemTypes, s); }
bool isPaymentMethod(std::string_view s) { return oneOf(kMethods, s); }

// The order of the tests matters: a voided bill stays "Voided" whatever its amounts. With a total
// of 100, paid 40 and balance 60 give "Partial Paid", and a balance of 0 or below gives "Full
// Paid". A bill with total, paid and balance all 0 is "Non Paid".
std::string billPaymentStatus(const std::string& status, double grandTotal, double paid, double balance) {
  if (status == "VOIDED") return "Voided";
  if (grandTotal > 0 && balance <= 0) return "Full Paid";
  if (paid > 0 && balance > 0) return "Partial Paid";
  return "Non Paid";
}

// No amounts are looked at: a completed order is labelled by payLater alone, and a status other
// than these two is "Non Paid".
std::string orderPaymentStatus(const std::string& status, bool payLater) {
  if (status == "CANCELLED") return "Voided";
  if (status == "COMPLETED") return payLater ? "Partial Paid" : "Full Paid";
  return "Non Paid";
}

UnifiedPage mergeUnified(const UnifiedRows& a, const UnifiedRows& b, int64_t offset, int64_t limit) {
  std::vector<UnifiedRow> all;
  all.reserve(a.rows.size() + b.rows.size());
  // std::merge needs both inputs sorted by this same comparison. Rows created at the same
  // microsecond fall back to number, compared as text in descending order. The rows are copied, as
  // the inputs are const.
  std::merge(a.rows.begin(), a.rows.end(), b.rows.begin(), b.rows.end(), std::back_inserter(all),
             [](const UnifiedRow& x, const UnifiedRow& y) {
               return x.created_us != y.created_us ? x.created_us > y.created_us : x.number > y.number;
             });
  UnifiedPage page;
  // The total adds up the sources' match counts, not the rows held here.
  page.total = a.total + b.total;
  // Both ends are clamped to the merged rows. With 25 rows, offset 20 and limit 10 give rows 20 to
  // 24; offset 30 gives an empty page.
  const auto from = std::min<size_t>(static_cast<size_t>(offset), all.size());
  const auto to = std::min<size_t>(from + static_cast<size_t>(limit), all.size());
  page.items.assign(std::make_move_iterator(all.begin() + from), std::make_move_iterator(all.begin() + to));
  return page;
}

}  // namespace tovrel::billing
