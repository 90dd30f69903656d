// The rules of the menu catalogue: menu categories, menu items with their
// prices and positions, and whether a serving of each can be made from the
// stock at its location. Shared by all requests; holds no request state, so it
// is safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "pos/menu_repository.h"
#include "pos/types.h"

namespace tovrel::pos {

class MenuService {
 public:
  explicit MenuService(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  // ---- categories ----
  std::vector<MenuItemCategory> ListCategories();
  MenuItemCategory CreateCategory(std::string name);
  MenuItemCategory UpdateCategory(std::string id, std::string name);
  // Refused (conflict) while menu items carry the category's name.
  void DeleteCategory(std::string id);

  // ---- menu items ----
  // With is_available for the items that have a recipe and a location; when
  // that cannot be read the list answers without it (and logs why).
  std::vector<MenuItem> ListMenuItems(MenuItemFilter f);
  MenuItem CreateMenuItem(CreateMenuItemRequest in);
  MenuItem UpdateMenuItem(const std::string& id, UpdateMenuItemRequest in);
  // Gives the listed items the positions 1, 2, ... in one transaction.
  void ReorderMenuItems(const std::vector<std::string>& ids);
  // The item, active or not; not found when there is none. The second form
  // reads on the caller's connection (inside its transaction).
  MenuItem GetMenuItemByID(const std::string& id);
  MenuItem GetMenuItemByID(db::Conn& c, const std::string& id);
  // The items of the ids (UUIDs), in their order, in one round trip; none
  // where an id names no item.
  std::vector<std::optional<MenuItem>> MenuItemsByID(db::Conn& c, const std::vector<std::string>& ids);

 private:
  // Invalid input unless a category of exactly this name exists.
  void requireCategory(db::Conn& c, const std::string& name);

  std::shared_ptr<db::Pool> pool_;
  MenuRepository repo_;
};

}  // namespace tovrel::pos
