// Whether a serving of a dish can be made from the stock on hand: read by the
// menu, on the caller's connection. Stateless.
#pragma once

#include <string>
#include <vector>

#include "db/db.h"

namespace tovrel::inventory {

struct ServingCheck {
  std::string recipe_id{};
  std::string location_id{};
};

// For each check, in one query: whether every line of the recipe finds at the
// location at least quantity x (1 + waste_pct / 100) in stock (an item without
// a stock row there has none). A recipe without lines can always be made.
// Answers in the order of checks.
std::vector<bool> servingAvailability(db::Conn& c, const std::vector<ServingCheck>& checks);

}  // namespace tovrel::inventory
