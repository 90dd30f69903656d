#include "pos/types.h"

#include <nlohmann/json.hpp>

namespace tovrel::pos {

namespace {

template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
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

}  // namespace tovrel::pos
