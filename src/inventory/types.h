// Records of the inventory (items, categories, the stock ledger, batches,
// locations and the stock of an item at a location) with their JSON form, the
// request bodies the service takes, and the vocabularies. Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::inventory {

struct ItemCategory {
  std::string id{};
  std::string name{};
  std::string description{};
  int64_t sort_order = 0;
  bool is_active = true;
  std::string created_at{};
  std::string updated_at{};
};

// Quantities and costs are read back from their numeric columns (3 and 4 places).
struct Item {
  std::string id{};
  std::string name{};
  std::optional<std::string> sku{};
  std::string unit_type{};
  double current_stock = 0;
  double reorder_level = 0;
  double moving_average_cost = 0;
  double last_purchase_cost = 0;
  std::optional<std::string> last_supplier_id{};
  std::optional<std::string> category_id{};
  std::string cost_method{};
  bool is_active = true;
  std::string created_at{};
  std::string updated_at{};
  std::optional<ItemCategory> category{};  // left out of the JSON when absent
};

struct StockMovement {
  std::string id{};
  std::string item_id{};
  std::optional<std::string> location_id{};
  double quantity_change = 0;
  double unit_cost = 0;
  std::string movement_type{};
  std::optional<std::string> reference_id{};
  std::string remarks{};
  uint64_t logged_by = 0;
  std::string created_at{};
};

struct InventoryBatch {
  std::string id{};
  std::string item_id{};
  std::string location_id{};
  std::optional<std::string> supplier_id{};
  std::optional<std::string> purchase_order_id{};
  std::string batch_no{};
  double quantity_on_hand = 0;
  double unit_cost = 0;
  std::optional<std::string> received_at{};
  std::optional<std::string> expiry_date{};
  std::optional<std::string> manufacture_date{};
  std::string notes{};
  std::string created_at{};
  std::string updated_at{};
};

struct Location {
  std::string id{};
  std::string code{};
  std::string name{};
  std::string type{};
  std::string description{};
  bool is_active = true;
  std::string created_at{};
  std::string updated_at{};
};

struct ItemLocationStock {
  std::string id{};
  std::string item_id{};
  std::string location_id{};
  double current_stock = 0;
  double par_level = 0;
  double reorder_level = 0;
  uint64_t updated_by = 0;
  std::string updated_at{};
  std::string created_at{};
};

// One row of a location's items: its figures there and the item with its category.
struct LocationStockResponse {
  std::string item_id{};
  std::string location_id{};
  double current_stock = 0;
  double par_level = 0;
  double reorder_level = 0;
  std::string updated_at{};
  Item item{};
};

// What a direct adjustment answers: the item after the change and its movement.
struct AdjustmentResult {
  Item item{};
  StockMovement movement{};
};

// ---- requests ----

struct CreateItemRequest {
  std::string name{};
  std::string sku{};
  std::string unit_type{};
  double reorder_level = 0;
  std::string cost_method{};
  std::optional<std::string> category_id{};
};

// Absent members are left as they are.
struct UpdateItemRequest {
  std::optional<std::string> name{};
  std::optional<std::string> sku{};
  std::optional<std::string> unit_type{};
  std::optional<double> reorder_level{};
  std::optional<std::string> cost_method{};
  std::optional<std::string> category_id{};
};

struct ItemFilter {
  bool low_stock = false;
  bool include_inactive = false;
  std::string category_id{};
  std::string search{};
  int limit = 0;  // 0: the default
  int offset = 0;
};

struct MovementFilter {
  std::string location_id{};  // empty: every location
  int limit = 0;
  int offset = 0;
};

struct CreateCategoryRequest {
  std::string name{};
  std::string description{};
  int64_t sort_order = 0;
};

struct UpdateCategoryRequest {
  std::optional<std::string> name{};
  std::optional<std::string> description{};
  std::optional<int64_t> sort_order{};
};

struct StockAdjustmentRequest {
  std::string item_id{};
  std::optional<std::string> location_id{};
  double quantity_change = 0;
  std::string movement_type{};
  double unit_cost = 0;
  std::optional<std::string> reference_id{};
  std::string remarks{};
  uint64_t logged_by = 0;
};

struct CreateLocationRequest {
  std::string code{};
  std::string name{};
  std::string type{};
  std::string description{};
};

struct UpdateLocationRequest {
  std::optional<std::string> name{};
  std::optional<std::string> type{};
  std::optional<std::string> description{};
};

// Absent figures are left as they are (0 on a new row).
struct UpsertLocationStockRequest {
  std::string item_id{};
  std::string location_id{};
  std::optional<double> current_stock{};
  std::optional<double> par_level{};
  std::optional<double> reorder_level{};
  uint64_t updated_by = 0;
};

// ---- recipes ----

// quantity (numeric(14,6)) and waste_pct (numeric(5,2)) as read back.
struct RecipeLine {
  std::string id{};
  std::string recipe_id{};
  std::string item_id{};
  double quantity = 0;
  double waste_pct = 0;
  std::string created_at{};
  std::string updated_at{};
  std::optional<Item> item{};  // left out of the JSON when absent
};

struct Recipe {
  std::string id{};
  std::string name{};
  std::string code{};
  std::string description{};
  bool is_active = true;
  std::string created_at{};
  std::string updated_at{};
  std::vector<RecipeLine> lines{};
};

struct RecipeLineInput {
  std::string item_id{};
  double quantity = 0;
  double waste_pct = 0;
};

struct CreateRecipeRequest {
  std::string name{};
  std::string code{};
  std::string description{};
  std::vector<RecipeLineInput> lines{};
};

// Absent name and code are left as they are; the lines replace all the old ones.
struct UpdateRecipeRequest {
  std::optional<std::string> name{};
  std::optional<std::string> code{};
  std::vector<RecipeLineInput> lines{};
};

struct RecipeFilter {
  bool include_inactive = false;
  int limit = 0;  // 0: the default
  int offset = 0;
};

// One consumption of servings of a recipe at a location, by the route or by a sale.
struct ConsumeRecipeRequest {
  std::string recipe_id{};
  std::string location_id{};
  double servings = 0;
  std::optional<std::string> reference_id{};  // absent: the recipe's id
  std::string remarks{};
  uint64_t logged_by = 0;
};

// The locations a caller may see: nullopt for every one, else these upper-case codes.
using LocationCodes = std::optional<std::vector<std::string>>;

void to_json(nlohmann::json& j, const ItemCategory& c);
void to_json(nlohmann::json& j, const Item& i);
void to_json(nlohmann::json& j, const StockMovement& m);
void to_json(nlohmann::json& j, const InventoryBatch& b);
void to_json(nlohmann::json& j, const Location& l);
void to_json(nlohmann::json& j, const ItemLocationStock& s);
void to_json(nlohmann::json& j, const LocationStockResponse& s);
void to_json(nlohmann::json& j, const RecipeLine& l);
void to_json(nlohmann::json& j, const Recipe& r);

// ---- vocabularies ----

// Trimmed and lower-cased, with plural and spelled-out forms mapped to the unit
// ("Litres" -> "l"); any other text is returned as it is, to be checked.
std::string normalizeUnit(std::string_view s);
bool isUnitType(std::string_view s);
// Trimmed and upper-cased; blank becomes "MOVING_AVERAGE".
std::string normalizeCostMethod(std::string_view s);
bool isCostMethod(std::string_view s);
// The eleven types a direct adjustment may write (already trimmed and upper-cased).
bool isMovementType(std::string_view s);

// The LIKE pattern that matches text containing s literally: "%", "_" and "\"
// in s are escaped for ESCAPE '\'.
std::string containsPattern(std::string_view s);

}  // namespace tovrel::inventory
