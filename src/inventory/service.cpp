/*
 * Turns inventory requests into repository calls: input is trimmed, upper-cased or mapped to its
 * stored form and checked first, then a connection is taken from the pool and the repository runs
 * the SQL. Changes that touch several rows, such as a stock adjustment or a location upsert, run
 * in one transaction that locks the item before its location rows. Unique and foreign key
 * violations are caught here and rethrown as conflict or invalid input, and a missing row becomes
 * not found. Stock obeys one balance: an item's total may exceed the sum of its location rows, and
 * the excess is its unplaced stock.
 */
#include "inventory/service.h"

#include <algorithm>

#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/validate.h"
#include "inventory/checks.h"

namespace tovrel::inventory {

namespace {

// A quantity (numeric(10,3)), when given, must fit its column.
void checkGivenQuantity(const std::optional<double>& v, const char* field) {
  // An absent value passes untested, since in an update it means that the column keeps what it
  // has.
  if (v) tovrel::checkQuantity(*v, field);
}

}  // namespace

// ---- categories ----

std::vector<ItemCategory> Service::ListCategories() {
  auto c = pool_->acquire();
  return repo_.activeCategories(*c);
}

// The request is taken by value so it can be trimmed in place. The name is tested after trimming,
// so a name of blanks is refused like an empty one.
ItemCategory Service::CreateCategory(CreateCategoryRequest in) {
  in.name = trim(in.name);
  if (in.name.empty()) throw invalidInput("category name is required");
  in.description = trim(in.description);
  try {
    auto c = pool_->acquire();
    return repo_.insertCategory(*c, in);
  } catch (const std::exception& e) {
    // Uniqueness is left to the database's constraint. A lookup before the insert could miss a
    // category that another request adds in between.
    if (db::isUniqueViolation(e)) throw conflict("category with that name already exists");
    throw;
  }
}

// Absent fields stay nullopt all the way to the repository and are left alone. A given name may
// not be blank, but a given blank description is passed on as an empty one.
ItemCategory Service::UpdateCategory(const std::string& id, UpdateCategoryRequest in) {
  requireId(id, "uuid");
  if (in.name) {
    in.name = trim(*in.name);
    if (in.name->empty()) throw invalidInput("category name cannot be empty");
  }
  if (in.description) in.description = trim(*in.description);
  try {
    auto c = pool_->acquire();
    auto cat = repo_.updateCategory(*c, id, in);
    // Thrown inside the try block, so it passes through the handler below. It is no unique
    // violation, and the bare throw there sends it on with its type intact.
    if (!cat) throw notFound("category not found");
    return *cat;
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflict("category with that name already exists");
    throw;
  }
}

// The row is deactivated, not removed, so its name stays taken and a new category cannot use it.
void Service::DeleteCategory(const std::string& id) {
  auto c = pool_->acquire();
  if (!repo_.deactivateCategory(*c, id)) throw notFound("category not found");
}

// ---- items ----

std::vector<Item> Service::ListItems(ItemFilter f) {
  // A limit of 0 becomes 500 and 5000 is cut to 1000, while a negative limit or offset is refused
  // as invalid pagination.
  f.limit = pageLimit(f.limit, f.offset, 500, 1000);
  f.category_id = trim(f.category_id);
  // A blank category means no filter, so only a filled one has to be a valid id.
  if (!f.category_id.empty()) requireId(f.category_id, "category_id");
  f.search = trim(f.search);
  auto c = pool_->acquire();
  return repo_.listItems(*c, f);
}

// Deactivated items are found as well; only the default list hides them.
Item Service::GetItem(const std::string& id) {
  requireId(id, "uuid");
  auto c = pool_->acquire();
  auto it = withContext("load inventory item", [&] { return repo_.item(*c, id, false); });
  if (!it) throw notFound("inventory item not found");
  return *it;
}

// The order of the checks decides which error a request with several faults gets: missing name or
// unit, then negative reorder level, then unknown unit, then cost method. Normalising comes before
// the lookups, so "Litres" is tested as "l".
Item Service::CreateItem(CreateItemRequest in) {
  in.name = trim(in.name);
  in.unit_type = normalizeUnit(in.unit_type);
  if (in.name.empty() || in.unit_type.empty()) throw invalidInput("name and unit_type are required");
  if (in.reorder_level < 0) throw invalidInput("reorder_level cannot be negative");
  if (!isUnitType(in.unit_type)) throw invalidInput("unsupported unit_type");
  // A blank method becomes MOVING_AVERAGE here, so the check below refuses only a filled, unknown
  // one.
  in.cost_method = normalizeCostMethod(in.cost_method);
  if (!isCostMethod(in.cost_method)) throw invalidInput("unsupported cost_method");
  requireOptionalId(in.category_id, "category_id");
  checkGivenQuantity(in.reorder_level, "reorder_level");
  // A blank SKU must reach the table as NULL, not as an empty string: the unique constraint lets
  // NULL repeat, but a second empty string would be a conflict. " abc-1 " is stored as "ABC-1".
  std::optional<std::string> sku;
  if (std::string s = trim(in.sku); !s.empty()) sku = toUpper(s);
  try {
    auto c = pool_->acquire();
    return inRange("reorder_level", [&] { return repo_.insertItem(*c, in, sku); });
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflict("inventory item with given SKU already exists");
    // requireOptionalId has tested only the form of the id; whether such a category exists shows
    // when the insert breaks the foreign key.
    if (db::isForeignKeyViolation(e)) throw invalidInput("category_id names no category");
    throw;
  }
}

// Each field is checked only when given, and what stays nullopt is not written. The write and the
// reload then share a transaction, so the caller gets back the row as this update left it.
Item Service::UpdateItem(const std::string& id, UpdateItemRequest in) {
  requireId(id, "uuid");
  if (in.name) {
    in.name = trim(*in.name);
    if (in.name->empty()) throw invalidInput("name cannot be empty");
  }
  if (in.sku) {
    // A blank SKU leaves the stored one: a SKU, once given, is never removed.
    std::string s = toUpper(trim(*in.sku));
    in.sku = s.empty() ? std::nullopt : std::optional(s);
  }
  if (in.unit_type) {
    in.unit_type = normalizeUnit(*in.unit_type);
    if (in.unit_type->empty()) throw invalidInput("unit_type cannot be empty");
    if (!isUnitType(*in.unit_type)) throw invalidInput("unsupported unit_type");
  }
  if (in.reorder_level && *in.reorder_level < 0) throw invalidInput("reorder_level cannot be negative");
  if (in.cost_method) {
    // A blank method is not the same as an absent one: unlike a blank SKU or category it is a
    // change, because normalising turns it into MOVING_AVERAGE.
    in.cost_method = normalizeCostMethod(*in.cost_method);
    if (!isCostMethod(*in.cost_method)) throw invalidInput("unsupported cost_method");
  }
  if (in.category_id) {
    // A blank category leaves the stored one: an item's category is never removed.
    std::string cat = trim(*in.category_id);
    if (cat.empty())
      in.category_id.reset();
    else if (!isUuid(cat))
      throw invalidInput("invalid category_id");
    else
      in.category_id = cat;
  }
  checkGivenQuantity(in.reorder_level, "reorder_level");
  try {
    return pool_->transaction([&](db::Tx& tx) {
      // Nothing updated means no such item. The exception leaves the lambda and ends the
      // transaction without a commit.
      if (!inRange("reorder_level", [&] { return repo_.updateItem(tx.conn(), id, in); }))
        throw notFound("inventory item not found");
      auto it = withContext("reload inventory item", [&] { return repo_.item(tx.conn(), id, true); });
      if (!it) throw notFound("inventory item not found");
      return *it;
    });
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflict("inventory item with given SKU already exists");
    if (db::isForeignKeyViolation(e)) throw invalidInput("category_id names no category");
    throw;
  }
}

// A deactivated item can still be read and updated, but AdjustStock no longer finds it.
void Service::DeleteItem(const std::string& id) {
  requireId(id, "uuid");
  auto c = pool_->acquire();
  if (!repo_.deactivateItem(*c, id)) throw notFound("inventory item not found");
}

std::vector<StockMovement> Service::ListMovements(const std::string& itemId, MovementFilter f) {
  requireId(itemId, "uuid");
  f.limit = pageLimit(f.limit, f.offset, 100, 500);
  f.location_id = trim(f.location_id);
  if (!f.location_id.empty()) requireId(f.location_id, "location_id");
  auto c = pool_->acquire();
  return repo_.itemMovements(*c, itemId, f);
}

std::vector<InventoryBatch> Service::ListBatches(const std::string& itemId, int limit) {
  requireId(itemId, "uuid");
  // A negative limit takes the default here, where ListMovements refuses it. The cap of 500 is
  // applied in the call below.
  if (limit <= 0) limit = 100;
  auto c = pool_->acquire();
  return repo_.itemBatches(*c, itemId, std::min(limit, 500));
}

// A change passes three gates: the item's total must cover it, then the location's row or the
// unplaced stock, and only then are the movement and the new total written. A shortage at any gate
// throws inside the transaction, so neither a row nor a movement remains.
AdjustmentResult Service::AdjustStock(StockAdjustmentRequest in) {
  // A quantity that rounds to 0 at 3 places would write an empty movement.
  if (in.quantity_change > -0.0005 && in.quantity_change < 0.0005) throw invalidInput("quantity_change cannot be zero");
  if (in.logged_by == 0) throw invalidInput("logged_by is required");
  in.movement_type = toUpper(trim(in.movement_type));
  if (!isMovementType(in.movement_type)) throw invalidInput("unsupported movement_type");
  in.remarks = trim(in.remarks);
  // Counts bytes, not characters, and only after trimming, so outer blanks do not use up the
  // limit.
  if (in.remarks.size() > 1000) throw invalidInput("remarks too long");
  in.item_id = trim(in.item_id);
  requireId(in.item_id, "item_id");
  requireOptionalId(in.location_id, "location_id");
  requireOptionalId(in.reference_id, "reference_id");
  checkQuantity(in.quantity_change, "quantity_change");
  checkNumeric(in.unit_cost, 12, 4, "unit_cost");

  const double q = in.quantity_change;
  try {
    // The change alone may fit its column while the new total does not: a stock of 10 plus 9999990
    // gives 10000000, too large for numeric(10,3). Wrapping the whole transaction reports that as
    // a quantity_change out of range.
    return inRange("quantity_change", [&] {
      return pool_->transaction([&](db::Tx& tx) {
        db::Conn& c = tx.conn();
        // The item is locked before any location row. Taking the locks in another order than the
        // other stock changes could deadlock with them.
        auto item = repo_.lockItem(c, in.item_id, true, q);
        if (!item) throw notFound("inventory item not found");
        if (!item->covers) throw insufficientStock("the item's stock cannot cover the change");
        // With 7 in all and 4 of them at MAIN, a change of -4.001 at MAIN fails on the row and
        // -3.5 without a location fails on the unplaced 3, though the total covers both. The last
        // argument of lockStockRow lets only an increase create a missing row; a decrease there
        // ends as a shortage.
        if (in.location_id) {
          auto row = withContext("load location stock for adjustment",
                                 [&] { return repo_.lockStockRow(c, in.item_id, *in.location_id, in.logged_by, q > 0); });
          if (!row || !withContext("update location stock for adjustment",
                                   [&] { return repo_.addToStockRow(c, row->id, q, in.logged_by); }))
            throw insufficientStock("the location's stock cannot cover the change");
        } else if (q < 0 && !repo_.unplacedCovers(c, in.item_id, q)) {
          // Stock without a location may give up only what no location holds,
          // else the total falls below the sum of the item's location rows.
          throw insufficientStock("the item's unplaced stock cannot cover the change");
        }
        StockMovement m{.item_id = in.item_id,
                        .location_id = in.location_id,
                        .quantity_change = q,
                        .unit_cost = in.unit_cost,
                        .movement_type = in.movement_type,
                        .reference_id = in.reference_id,
                        .remarks = in.remarks,
                        .logged_by = in.logged_by};
        AdjustmentResult out;
        // Ledger entry and total are written in the same transaction, so the sum of the movements
        // cannot drift from what this method did to the stock.
        out.movement = repo_.insertMovement(c, m);
        out.item = repo_.addToItemStock(c, in.item_id, q, in.unit_cost);
        return out;
      });
    });
  } catch (const std::exception& e) {
    if (db::isForeignKeyViolation(e)) throw invalidInput("location_id names no location");
    throw;
  }
}

// ---- locations ----

std::vector<Location> Service::ListLocations(bool includeInactive, const LocationCodes& scope) {
  // No scope lists every location, whereas an empty scope lists none. Only the location's code is
  // upper-cased for the comparison, so the scope must already hold upper-case codes.
  auto c = pool_->acquire();
  auto all = repo_.listLocations(*c, includeInactive);
  if (!scope) return all;
  std::vector<Location> out;
  for (auto& l : all)
    if (std::find(scope->begin(), scope->end(), toUpper(l.code)) != scope->end()) out.push_back(std::move(l));
  return out;
}

Location Service::GetLocationByCode(const std::string& code) {
  auto c = pool_->acquire();
  auto l = repo_.locationByCode(*c, trim(code));
  if (!l) throw notFound("location not found");
  return *l;
}

// The insert stands on its own; the permission follows once the location is stored and the
// connection has gone out of scope. A failing permission therefore never undoes the location.
Location Service::CreateLocation(CreateLocationRequest in) {
  in.code = toUpper(trim(in.code));
  in.name = trim(in.name);
  in.type = toUpper(trim(in.type));
  if (in.code.empty() || in.name.empty() || in.type.empty()) throw invalidInput("code, name and type are required");
  in.description = trim(in.description);
  Location l;
  try {
    auto c = pool_->acquire();
    l = repo_.insertLocation(*c, in);
  } catch (const std::exception& e) {
    if (db::isUniqueViolation(e)) throw conflict("location with given code already exists");
    throw;
  }
  // An empty std::function would throw when called, so an unset creator is skipped.
  if (permCreator) {
    try {
      permCreator(l.code);
    } catch (const std::exception& e) {
      // Only logged, because the location already exists. EnsureLocationPermissions asks for the
      // same permission again.
      log::line(std::string("[inventory] permission for location ") + l.code + " not created: " + e.what());
    }
  }
  return l;
}

Location Service::UpdateLocation(const std::string& id, UpdateLocationRequest in) {
  requireId(id, "uuid");
  if (in.name) {
    in.name = trim(*in.name);
    if (in.name->empty()) throw invalidInput("name cannot be empty");
  }
  if (in.type) in.type = toUpper(trim(*in.type));
  if (in.description) in.description = trim(*in.description);
  auto c = pool_->acquire();
  auto l = repo_.updateLocation(*c, id, in);
  if (!l) throw notFound("location not found");
  return *l;
}

void Service::DeleteLocation(const std::string& id) {
  auto c = pool_->acquire();
  if (!repo_.deactivateLocation(*c, id)) throw notFound("location not found");
}

// A location outside the scope gets the same answer as one that does not exist, so the caller
// cannot learn which ids are in use. Without a scope no lookup is made.
void Service::checkScope(db::Conn& c, const std::string& locationId, const LocationCodes& scope) {
  if (!scope) return;
  auto l = repo_.location(c, locationId);
  if (!l || std::find(scope->begin(), scope->end(), toUpper(l->code)) == scope->end())
    throw notFound("location not found");
}

std::vector<LocationStockResponse> Service::ListLocationItems(const std::string& locationId,
                                                              const std::string& search, const LocationCodes& scope) {
  requireId(locationId, "location_id");
  auto c = pool_->acquire();
  checkScope(*c, locationId, scope);
  return repo_.locationItems(*c, locationId, trim(search));
}

std::vector<StockMovement> Service::ListLocationMovements(const std::string& locationId, int limit,
                                                          const LocationCodes& scope) {
  requireId(locationId, "location_id");
  if (limit <= 0) limit = 200;
  auto c = pool_->acquire();
  checkScope(*c, locationId, scope);
  return repo_.locationMovements(*c, locationId, std::min(limit, 1000));
}

// Sets absolute figures rather than a change, and writes no movement.
ItemLocationStock Service::UpsertLocationStock(UpsertLocationStockRequest in) {
  if (in.updated_by == 0) throw invalidInput("updated_by is required");
  // The list holds pointers to the optionals: the first dereference asks whether a value was
  // given, the second reads it.
  for (const auto* v : {&in.current_stock, &in.par_level, &in.reorder_level})
    if (*v && **v < 0) throw invalidInput("stock and level values cannot be negative");
  in.item_id = trim(in.item_id);
  in.location_id = trim(in.location_id);
  requireId(in.item_id, "item_id");
  requireId(in.location_id, "location_id");
  checkGivenQuantity(in.current_stock, "current_stock");
  checkGivenQuantity(in.par_level, "par_level");
  checkGivenQuantity(in.reorder_level, "reorder_level");
  // Each figure has passed its own range check, but the sum over the locations can still outgrow
  // the item's column, and that is reported under current_stock.
  return inRange("current_stock", [&] {
    return pool_->transaction([&](db::Tx& tx) {
      db::Conn& c = tx.conn();
      // The item row first: two upserts of one item at different locations then
      // run one after the other, and each sums the rows the other wrote.
      auto item = withContext("find item for location stock", [&] { return repo_.lockItem(c, in.item_id, true); });
      if (!item || !repo_.activeLocation(c, in.location_id)) throw notFound("item or location not found");
      ItemLocationStock row = repo_.upsertStockRow(c, in);
      // The total is replaced by the sum of the rows, so unplaced stock disappears: a total of 9
      // over rows of 4 and 3 becomes 8 once the first row is set to 5.
      repo_.syncItemStockFromLocations(c, in.item_id);
      return row;
    });
  });
}

// The codes are read first and the connection is given up before the creator is called. A failed
// read is logged and ends the method quietly; a failed code is logged and the loop goes on.
// Deactivated locations are included.
void Service::EnsureLocationPermissions() {
  if (!permCreator) return;
  std::vector<std::string> codes;
  try {
    auto c = pool_->acquire();
    codes = repo_.locationCodes(*c);
  } catch (const std::exception& e) {
    log::line(std::string("[inventory] location permissions not checked: ") + e.what());
    return;
  }
  for (const auto& code : codes) {
    try {
      permCreator(code);
    } catch (const std::exception& e) {
      log::line("[inventory] permission for location " + code + " not created: " + e.what());
    }
  }
}

}  // namespace tovrel::inventory
