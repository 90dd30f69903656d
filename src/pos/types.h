// Records of the point of sale's menu catalogue (menu categories and menu items)
// with their JSON form, and the request bodies its service takes. Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tovrel {
class JsonWriter;
}

namespace tovrel::pos {

struct MenuItemCategory {
  std::string id{};
  std::string name{};
  std::string created_at{};
};

// price is read back from its numeric(12,2) column.
struct MenuItem {
  std::string id{};
  std::string name{};
  std::string code{};
  std::string category{};  // a category's name, held as text
  double price = 0;
  std::optional<std::string> recipe_id{};
  std::optional<std::string> inventory_location_id{};
  std::string description{};
  bool is_active = true;
  int64_t sort_order = 0;  // 0: never placed
  std::string created_at{};
  std::string updated_at{};
  // Whether one serving can be made from the stock at the item's location:
  // set only by the list, for items with a recipe and a location.
  std::optional<bool> is_available{};
};

struct CreateMenuItemRequest {
  std::string name{};
  std::string code{};
  std::string category{};
  double price = 0;
  std::optional<std::string> recipe_id{};
  std::optional<std::string> inventory_location_id{};
  std::string description{};
};

// Absent members are left as they are. clear_recipe_id removes the recipe
// (and wins over recipe_id); the location cannot be removed.
struct UpdateMenuItemRequest {
  std::optional<std::string> name{};
  std::optional<std::string> code{};
  std::optional<std::string> category{};
  std::optional<double> price{};
  std::optional<std::string> recipe_id{};
  bool clear_recipe_id = false;
  std::optional<std::string> inventory_location_id{};
  std::optional<std::string> description{};
  std::optional<bool> is_active{};
  std::optional<int64_t> sort_order{};
};

struct MenuItemFilter {
  std::string category{};  // empty: every category
  bool include_inactive = false;
};

void to_json(nlohmann::json& j, const MenuItemCategory& c);
void to_json(nlohmann::json& j, const MenuItem& m);
// The same text as to_json's tree encoded, written straight out (for long lists).
void writeJson(JsonWriter& w, const MenuItem& m);

}  // namespace tovrel::pos
