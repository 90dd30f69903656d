/*
 * Gives menu records their JSON form by two routes: to_json builds a tree, while writeJson passes
 * a menu item's members straight to a writer. The two must agree, so a new MenuItem member goes
 * into both.
 */
#include "pos/types.h"

#include <nlohmann/json.hpp>

#include "base/json_writer.h"

namespace tovrel::pos {

namespace {

template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
  // Tests whether a value is held, not the value itself: a held false stays false.
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

void to_json(nlohmann::json& j, const MenuItemCategory& c) {
  j = {{"id", c.id}, {"name", c.name}, {"created_at", c.created_at}};
}

void to_json(nlohmann::json& j, const MenuItem& m) {
  j = {{"id", m.id},
       {"name", m.name},
       {"code", m.code},
       {"category", m.category},
       {"price", m.price},
       {"recipe_id", orNull(m.recipe_id)},
       {"inventory_location_id", orNull(m.inventory_location_id)},
       {"description", m.description},
       {"is_active", m.is_active},
       {"sort_order", m.sort_order},
       {"created_at", m.created_at},
       {"updated_at", m.updated_at},
       {"is_available", orNull(m.is_available)}};
}

// A new member goes in at its sorted place: "id" comes before "inventory_location_id" because d
// sorts before n, and "is_active" before "is_available" because c sorts before v.
void writeJson(JsonWriter& w, const MenuItem& m) {
  // Members in byte order of their names, as the tree above is encoded.
  w.beginObject()
      .key("category").value(m.category)
      .key("code").value(m.code)
      .key("created_at").value(m.created_at)
      .key("description").value(m.description)
      .key("id").value(m.id)
      .key("inventory_location_id").value(m.inventory_location_id)
      .key("is_active").value(m.is_active)
      .key("is_available").value(m.is_available)
      .key("name").value(m.name)
      .key("price").value(m.price)
      .key("recipe_id").value(m.recipe_id)
      .key("sort_order").value(m.sort_order)
      .key("updated_at").value(m.updated_at)
      .endObject();
}

}  // namespace tovrel::pos
