// The menu catalogue's tables: menu_item_categories and menu_items. Every
// function runs on the connection it is given, so the service decides what
// shares a transaction. Prices are rounded in SQL numeric (2 places, halves
// away from zero). Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "pos/types.h"

namespace tovrel::pos {

class MenuRepository {
 public:
  // ---- categories ----
  std::vector<MenuItemCategory> categories(db::Conn& c);
  MenuItemCategory insertCategory(db::Conn& c, const std::string& name);
  // nullopt when there is no such category.
  std::optional<MenuItemCategory> renameCategory(db::Conn& c, const std::string& id, const std::string& name);
  bool categoryExists(db::Conn& c, const std::string& id);
  // Whether a category of exactly this name exists.
  bool categoryNamed(db::Conn& c, const std::string& name);
  // The menu items that carry the category's name.
  int64_t categoryUsage(db::Conn& c, const std::string& id);
  void deleteCategory(db::Conn& c, const std::string& id);

  // ---- menu items ----
  // Placed items by their position, then the never placed; each by category
  // and name. The category filter is final (compared for equality).
  std::vector<MenuItem> listItems(db::Conn& c, const MenuItemFilter& f);
  // The item, active or not.
  std::optional<MenuItem> item(db::Conn& c, const std::string& id);
  // item for each id, in one round trip.
  std::vector<std::optional<MenuItem>> items(db::Conn& c, const std::vector<std::string>& ids);
  MenuItem insertItem(db::Conn& c, const CreateMenuItemRequest& in);
  // Writes the given members (clear_recipe_id aside) in one update.
  void updateItem(db::Conn& c, const std::string& id, const UpdateMenuItemRequest& in);
  void clearRecipe(db::Conn& c, const std::string& id);
  // Sets the sort_order of each listed item to its position (from 1); a listed
  // item's last position counts; unknown ids change nothing. Locks the rows in
  // id order first.
  void reorder(db::Conn& c, const std::vector<std::string>& ids);
};

}  // namespace tovrel::pos
