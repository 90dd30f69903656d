/*
 * Builds the JSON objects of the inventory records, and normalizes and checks the words used for
 * units, cost methods and movement types. Each to_json replaces j with a new object; nested
 * records go through the overload of their own type, so a change to Item's JSON also shows in
 * recipe lines and location rows. The checks compare exactly, so text has to pass its normalize
 * step first: "KG" is refused where "kg" is accepted. The only shared state is constant tables.
 */
#include "inventory/types.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/strings.h"

namespace tovrel::inventory {

namespace {

// An absent value becomes an explicit null, so its key stays in the object. Both branches are
// built as json because the conditional operator needs one common type.
template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Exact, case-sensitive search; N is deduced from the table passed in.
template <size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// The declared size must match the list: a larger number would pad the array with empty entries,
// and oneOf would then accept an empty string.
constexpr std::array<std::string_view, 8> kUnits = {"g", "kg", "l", "ml", "box", "pcs", "pack", "bottle"};
constexpr std::array<std::string_view, 11> kMovementTypes = {
    "THEFT",    "WASTE",      "DAMAGE",      "BREAKAGE",     "PURCHASE",    "POS_SALE",
    "SPOILAGE", "RECIPE_USE", "TRANSFER_IN", "TRANSFER_OUT", "MANUAL_COUNT"};

}  // namespace

void to_json(nlohmann::json& j, const ItemCategory& c) {
  j = {{"id", c.id},
       {"name", c.name},
       {"description", c.description},
       {"sort_order", c.sort_order},
       {"is_active", c.is_active},
       {"created_at", c.created_at},
       {"updated_at", c.updated_at}};
}

// An absent sku, last_supplier_id or category_id is written as null, while category is added only
// when present, so a reader can meet a category_id without a category.
void to_json(nlohmann::json& j, const Item& i) {
  j = {{"id", i.id},
       {"name", i.name},
       {"sku", orNull(i.sku)},
       {"unit_type", i.unit_type},
       {"current_stock", i.current_stock},
       {"reorder_level", i.reorder_level},
       {"moving_average_cost", i.moving_average_cost},
       {"last_purchase_cost", i.last_purchase_cost},
       {"last_supplier_id", orNull(i.last_supplier_id)},
       {"category_id", orNull(i.category_id)},
       {"cost_method", i.cost_method},
       {"is_active", i.is_active},
       {"created_at", i.created_at},
       {"updated_at", i.updated_at}};
  if (i.category) j["category"] = *i.category;
}

void to_json(nlohmann::json& j, const StockMovement& m) {
  j = {{"id", m.id},
       {"item_id", m.item_id},
       {"location_id", orNull(m.location_id)},
       {"quantity_change", m.quantity_change},
       {"unit_cost", m.unit_cost},
       {"movement_type", m.movement_type},
       {"reference_id", orNull(m.reference_id)},
       {"remarks", m.remarks},
       {"logged_by", m.logged_by},
       {"created_at", m.created_at}};
}

void to_json(nlohmann::json& j, const InventoryBatch& b) {
  j = {{"id", b.id},
       {"item_id", b.item_id},
       {"location_id", b.location_id},
       {"supplier_id", orNull(b.supplier_id)},
       {"purchase_order_id", orNull(b.purchase_order_id)},
       {"batch_no", b.batch_no},
       {"quantity_on_hand", b.quantity_on_hand},
       {"unit_cost", b.unit_cost},
       {"received_at", orNull(b.received_at)},
       {"expiry_date", orNull(b.expiry_date)},
       {"manufacture_date", orNull(b.manufacture_date)},
       {"notes", b.notes},
       {"created_at", b.created_at},
       {"updated_at", b.updated_at}};
}

void to_json(nlohmann::json& j, const Location& l) {
  j = {{"id", l.id},
       {"code", l.code},
       {"name", l.name},
       {"type", l.type},
       {"description", l.description},
       {"is_active", l.is_active},
       {"created_at", l.created_at},
       {"updated_at", l.updated_at}};
}

void to_json(nlohmann::json& j, const ItemLocationStock& s) {
  j = {{"id", s.id},
       {"item_id", s.item_id},
       {"location_id", s.location_id},
       {"current_stock", s.current_stock},
       {"par_level", s.par_level},
       {"reorder_level", s.reorder_level},
       {"updated_by", s.updated_by},
       {"updated_at", s.updated_at},
       {"created_at", s.created_at}};
}

// The outer current_stock and reorder_level are those of the location; the nested item carries its
// own figures under the same names.
void to_json(nlohmann::json& j, const LocationStockResponse& s) {
  j = {{"item_id", s.item_id},
       {"location_id", s.location_id},
       {"current_stock", s.current_stock},
       {"par_level", s.par_level},
       {"reorder_level", s.reorder_level},
       {"updated_at", s.updated_at},
       {"item", s.item}};
}

void to_json(nlohmann::json& j, const RecipeLine& l) {
  j = {{"id", l.id},
       {"recipe_id", l.recipe_id},
       {"item_id", l.item_id},
       {"quantity", l.quantity},
       {"waste_pct", l.waste_pct},
       {"created_at", l.created_at},
       {"updated_at", l.updated_at}};
  if (l.item) j["item"] = *l.item;
}

void to_json(nlohmann::json& j, const Recipe& r) {
  j = {{"id", r.id},
       {"name", r.name},
       {"code", r.code},
       {"description", r.description},
       {"is_active", r.is_active},
       {"created_at", r.created_at},
       {"updated_at", r.updated_at},
       {"lines", r.lines}};
}

std::string normalizeUnit(std::string_view s) {
  // Each target must be an entry of kUnits, or the mapped unit would fail isUnitType. Keys are
  // lower case because the lookup follows toLower: " Litres " becomes "litres", then "l", while
  // "KG" has no alias and comes back as "kg".
  static const std::map<std::string, std::string, std::less<>> kAliases = {
      {"boxes", "box"},         {"packs", "pack"},       {"piece", "pcs"},        {"pieces", "pcs"},
      {"liter", "l"},           {"litre", "l"},          {"liters", "l"},         {"litres", "l"},
      {"bottles", "bottle"},    {"milliliter", "ml"},    {"millilitre", "ml"},    {"milliliters", "ml"},
      {"millilitres", "ml"}};
  std::string u = toLower(trim(s));
  auto it = kAliases.find(u);
  return it == kAliases.end() ? u : it->second;
}

bool isUnitType(std::string_view s) { return oneOf(kUnits, s); }

std::string normalizeCostMethod(std::string_view s) {
  std::string m = toUpper(trim(s));
  return m.empty() ? "MOVING_AVERAGE" : m;
}

bool isCostMethod(std::string_view s) { return s == "MOVING_AVERAGE" || s == "FIFO"; }

bool isMovementType(std::string_view s) { return oneOf(kMovementTypes, s); }

std::string containsPattern(std::string_view s) {
  std::string p = "%";
  for (char ch : s) {
    // The backslash is escaped too; left alone, it would act on the character after it. "5%_a"
    // gives "%5\%\_a%", and empty text gives "%%", which matches any string.
    if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
    p += ch;
  }
  return p + "%";
}

}  // namespace tovrel::inventory
