/*
 * Describes the application's PostgreSQL tables in memory: columns, primary keys, indexes and
 * foreign keys. Each table is written as one chain of builder calls ending in done(), and the
 * results are collected into a vector that is built on the first call of tableModel() and shared
 * read-only from then on. Lookups by table or column name scan that same data and hand out
 * references or pointers into it. Two helpers turn defaults and referential actions into the text
 * PostgreSQL uses, so that a declaration can be set against what the database reports.
 */
#include "app/schema/model.h"

#include <stdexcept>

#include "base/strings.h"

namespace tovrel::app::schema {

namespace {

// Types in the spelling PostgreSQL's catalogue uses, so declarations compare directly.
const std::string kUuid = "uuid";
const std::string kText = "text";
const std::string kBigint = "bigint";
const std::string kBool = "boolean";
const std::string kTime = "timestamp with time zone";
const std::string kDate = "date";
const std::string kBytes = "bytea";
// The two numbers of a numeric type are total digits and digits after the point, so this one holds
// up to 9999999999.99. PostgreSQL rounds extra decimals on insert and raises an error when the
// whole part does not fit. Changing a constant changes every column declared with it.
const std::string kMoney = "numeric(12,2)";
const std::string kQty = "numeric(10,3)";
// Unit costs keep four decimals where amounts keep two, so a cost of 0.0375 is stored exactly,
// while an amount column would round it to 0.04.
const std::string kUnitCost = "numeric(12,4)";
const std::string kPercent = "numeric(5,2)";
const std::string kCharge = "numeric(10,2)";

// Writes the long form, so vc(80) gives "character varying(80)". The short alias varchar(80) means
// the same to PostgreSQL but is not how the catalogue spells it, so a text comparison would fail.
// catalogueDefault() also relies on this prefix.
std::string vc(int n) { return "character varying(" + std::to_string(n) + ")"; }
// A character(n) value is padded with blanks to n, so this suits values of one fixed length, such
// as the token hashes declared with 64.
std::string fixedChar(int n) { return "character(" + std::to_string(n) + ")"; }

// Lets a column declaration say NotNull rather than pass a bare bool; col() turns it into the flag
// stored in the column. The enum is unscoped so that both names can be used without a prefix
// inside the chains.
enum Nullability { Null, NotNull };
using enum RefAction;

// Builds one table description; column-level helpers (indexed, unique, ref)
// apply to the column declared last.
class Def {
 public:
  explicit Def(std::string name) { t_.name = std::move(name); }

  // The database fills the id when an insert leaves it out. A column that refers to a table keyed
  // this way must be declared kUuid, because PostgreSQL needs comparable types on both sides of a
  // foreign key.
  Def& uuidKey() {
    t_.columns.push_back({"id", kUuid, "gen_random_uuid()", true, false});
    t_.primaryKey = {"id"};
    return *this;
  }
  // Differs from fixedKey() only in the last flag, which no other helper sets. Columns that refer
  // to such a table, for example user_id or created_by, must be kBigint.
  Def& serialKey() {
    t_.columns.push_back({"id", kBigint, "", true, true});
    t_.primaryKey = {"id"};
    return *this;
  }
  // A bigint key the application sets itself (single-row tables with id 1).
  Def& fixedKey() {
    t_.columns.push_back({"id", kBigint, "", true, false});
    t_.primaryKey = {"id"};
    return *this;
  }
  // The default is SQL text, not a plain value: a string needs its own quotes, as in "'OPEN'",
  // while numbers, booleans and calls such as now() are written bare. The leading quote is what
  // catalogueDefault() looks for. Columns are nullable unless NotNull is passed.
  Def& col(std::string name, std::string type, Nullability n = Null, std::string def = "") {
    t_.columns.push_back({std::move(name), std::move(type), std::move(def), n == NotNull, false});
    return *this;
  }
  Def& indexed() { return addIndex(false); }
  Def& unique() { return addIndex(true); }
  // The deleting action comes first in the arguments because it differs from table to table,
  // whereas updates cascade by default. The target is always the other table's id. SetNull belongs
  // on nullable columns only, since PostgreSQL refuses to delete the referenced row if the column
  // cannot take null; the declarations below keep to this.
  Def& ref(std::string table, RefAction onDelete, RefAction onUpdate = Cascade) {
    // Holding a reference is fine here because only foreignKeys grows, not columns. The column
    // name is part of the constraint name, so two references to the same table stay distinct:
    // fk_internal_requisitions_from_location_id and fk_internal_requisitions_to_location_id.
    const std::string& c = last();
    t_.foreignKeys.push_back({"fk_" + t_.name + "_" + c, {c}, std::move(table), {"id"}, onUpdate, onDelete});
    return *this;
  }
  // For indexes over several columns or with a condition, which indexed() and unique() cannot
  // express. The name is used as given and must differ from every other index name in the database
  // schema, not just within this table. With a condition, uniqueness applies only to the rows that
  // meet it.
  Def& index(std::string name, std::vector<std::string> cols, bool uniq, std::string where = "") {
    t_.indexes.push_back({std::move(name), std::move(cols), uniq, std::move(where)});
    return *this;
  }
  // Replaces any key set earlier instead of adding to it. The columns named must also be declared
  // with col(), since nothing here checks that they exist.
  Def& primaryKey(std::vector<std::string> cols) {
    t_.primaryKey = std::move(cols);
    return *this;
  }
  Def& createdAt() { return col("created_at", kTime, Null, "now()"); }
  Def& updatedAt() { return col("updated_at", kTime, Null, "now()"); }
  // Leaves updated_at as the last column, so an index call placed after it would land there.
  // Tables that index created_at therefore call createdAt().indexed() themselves, as
  // stock_movements and pos_orders do.
  Def& timestamps() { return createdAt().updatedAt(); }

  // Moves the table out, so the builder is spent afterwards and this has to be the final call of
  // the chain.
  Table done() { return std::move(t_); }

 private:
  // Needs at least one declared column, because back() on an empty vector is undefined. In a chain
  // this means that indexed(), unique() and ref() come after a key helper or col().
  const std::string& last() const { return t_.columns.back().name; }
  // Derives the name from table and column, so unique() on sku in items gives idx_items_sku.
  // Calling both indexed() and unique() on one column would produce the same name twice; unique()
  // alone is enough, as a unique index also serves lookups. PostgreSQL cuts identifiers to 63
  // bytes, so a longer name would no longer match its declaration.
  Def& addIndex(bool uniq) {
    const std::string& c = last();
    t_.indexes.push_back({"idx_" + t_.name + "_" + c, {c}, uniq, ""});
    return *this;
  }
  Table t_;
};

// Link table of a many-to-many relation: both columns form the key and each
// refers to its table without cascading, so a linked row cannot be deleted.
Table linkTable(const std::string& name, const std::string& a, const std::string& aTable,
                const std::string& b, const std::string& bTable) {
  // The composite key rejects a second copy of the same pair and stands in for an id column. Its
  // order matters: the key's index serves lookups by the first column well, for example the roles
  // of one user in user_roles, but not lookups by the second alone. Both columns are bigint, so
  // the linked tables must have bigint keys. NoAction is passed twice because updates would
  // otherwise cascade.
  return Def(name)
      .col(a, kBigint, NotNull).ref(aTable, NoAction, NoAction)
      .col(b, kBigint, NotNull).ref(bTable, NoAction, NoAction)
      .primaryKey({a, b})
      .done();
}

// Tables are grouped by subject, not by dependency: stock_movements refers to locations, which is
// declared after it. Whoever creates tables from this list cannot add foreign keys in vector order
// in one pass, since PostgreSQL requires the referenced table to exist first.
std::vector<Table> buildModel() {
  std::vector<Table> m;
  // ---- identity and access ----
  m.push_back(Def("permissions").serialKey()
      .col("key", kText, NotNull).unique()
      .col("description", kText)
      .timestamps().done());
  m.push_back(Def("roles").serialKey()
      .col("name", kText, NotNull).unique()
      .col("description", kText)
      .col("created_by_id", kBigint, Null, "0")
      .col("is_system", kBool, NotNull, "false")
      .timestamps().done());
  m.push_back(linkTable("role_permissions", "role_id", "roles", "permission_id", "permissions"));
  // Several tables refer to users with Restrict, and user_roles with NoAction, so a row still in
  // use there cannot be removed. Setting deleted_at works regardless and also takes the row out of
  // the e-mail index.
  m.push_back(Def("users").serialKey()
      .col("email", kText, NotNull)
      .col("name", kText, NotNull)
      .col("phone", kText, Null, "''")
      .col("password_hash", kText, NotNull)
      .col("password_change_required", kBool, Null, "false")
      .col("is_system", kBool, NotNull, "false")
      .timestamps()
      .col("deleted_at", kTime).indexed()
      // Access tokens of the user issued before this moment are refused (deletion,
      // role or password change, log-out), so a restart keeps them refused.
      .col("tokens_not_before", kTime)
      // E-mail addresses are unique among live accounts only, so a deleted
      // account's address can be given to a new one.
      .index("idx_users_email", {"email"}, true, "deleted_at IS NULL")
      .done());
  m.push_back(linkTable("user_roles", "user_id", "users", "role_id", "roles"));
  m.push_back(Def("password_reset_tokens").serialKey()
      .col("user_id", kBigint, NotNull).indexed().ref("users", Cascade)
      .col("token_hash", fixedChar(64), NotNull).unique()
      .col("expires_at", kTime, NotNull).indexed()
      .col("used_at", kTime)
      .timestamps()
      // Wrong codes tried against this one by someone who named its account.
      .col("failed_attempts", kBigint, NotNull, "0")
      .done());
  m.push_back(Def("refresh_tokens").serialKey()
      .col("user_id", kBigint, NotNull).indexed().ref("users", Cascade)
      .col("token_hash", fixedChar(64), NotNull).unique()
      .col("expires_at", kTime, NotNull).indexed()
      .col("revoked_at", kTime)
      .createdAt().done());
  // The unique index allows at most one key per user, so issuing a new one means replacing the
  // existing row. It also covers the lookup by user, which is why no plain index is declared.
  m.push_back(Def("recovery_keys").serialKey()
      .col("user_id", kBigint, NotNull).unique().ref("users", Cascade)
      .col("key_hash", kText, NotNull)
      .timestamps().done());

  // ---- inventory ----
  m.push_back(Def("item_categories").uuidKey()
      .col("name", vc(80), NotNull).unique()
      .col("description", kText)
      .col("sort_order", kBigint, NotNull, "0")
      .col("is_active", kBool, NotNull, "true")
      .timestamps().done());
  // sku is unique but nullable. PostgreSQL treats nulls as different from each other, so many
  // items may have no sku, whereas two rows storing the same text, even an empty one, would
  // collide. Deleting a category clears category_id and keeps the item; last_supplier_id has an
  // index but no foreign key, so the database does not check it.
  m.push_back(Def("items").uuidKey()
      .col("name", vc(100), NotNull)
      .col("sku", vc(50)).unique()
      .col("unit_type", vc(20), NotNull)
      .col("current_stock", kQty, NotNull, "0")
      .col("reorder_level", kQty, NotNull, "0")
      .col("moving_average_cost", kUnitCost, NotNull, "0")
      .col("last_purchase_cost", kUnitCost, NotNull, "0")
      .col("last_supplier_id", kUuid).indexed()
      .col("category_id", kUuid).indexed().ref("item_categories", SetNull)
      .col("cost_method", vc(20), NotNull, "'MOVING_AVERAGE'")
      .col("is_active", kBool, NotNull, "true")
      .timestamps().done());
  // Restrict on item_id and logged_by keeps an item or user from being deleted while movements
  // mention it. A deleted location only blanks location_id, so the movement itself survives.
  m.push_back(Def("stock_movements").uuidKey()
      .col("item_id", kUuid, NotNull).indexed().ref("items", Restrict)
      .col("location_id", kUuid).indexed().ref("locations", SetNull)
      .col("quantity_change", kQty, NotNull)
      .col("unit_cost", kUnitCost, NotNull, "0")
      .col("movement_type", vc(30), NotNull).indexed()
      .col("reference_id", kUuid)
      .col("remarks", kText)
      .col("logged_by", kBigint, NotNull).indexed().ref("users", Restrict)
      .createdAt().indexed().done());
  m.push_back(Def("locations").uuidKey()
      .col("code", vc(30), NotNull).unique()
      .col("name", vc(100), NotNull)
      .col("type", vc(40), NotNull)
      .col("description", kText)
      .col("is_active", kBool, NotNull, "true")
      .timestamps().done());
  // One row per item and location, enforced by the two-column index. Since item_id leads that
  // index, it also serves lookups by item and needs no index of its own. A writer that may meet an
  // existing pair has to update it or handle the conflict.
  m.push_back(Def("item_location_stocks").uuidKey()
      .col("item_id", kUuid, NotNull).ref("items", Cascade)
      .col("location_id", kUuid, NotNull).ref("locations", Cascade)
      .col("current_stock", kQty, NotNull, "0")
      .col("par_level", kQty, NotNull, "0")
      .col("reorder_level", kQty, NotNull, "0")
      .col("updated_by", kBigint, NotNull).indexed()
      .updatedAt().createdAt()
      .index("idx_item_location", {"item_id", "location_id"}, true)
      .done());
  m.push_back(Def("suppliers").uuidKey()
      .col("name", vc(120), NotNull).unique()
      .col("contact_name", vc(100))
      .col("contact_email", vc(100))
      .col("contact_phone", vc(40))
      .col("address", kText)
      .col("is_active", kBool, NotNull, "true")
      .timestamps().done());
  // The users columns differ on purpose of keeping the row valid: requested_by is mandatory, so
  // deleting that user is refused, while approved_by and rejected_by are nullable and are cleared.
  // Deleting an order removes its lines and clears the reference in supplier_bills.
  m.push_back(Def("purchase_orders").uuidKey()
      .col("order_number", vc(40), NotNull).unique()
      .col("grn_number", vc(40))
      .col("supplier_invoice", vc(100))
      .col("supplier_id", kUuid, NotNull).indexed().ref("suppliers", Restrict)
      .col("destination_id", kUuid, NotNull).indexed().ref("locations", Restrict)
      .col("status", vc(30), NotNull, "'REQUESTED'").indexed()
      .col("requested_by", kBigint, NotNull).indexed().ref("users", Restrict)
      .col("approved_by", kBigint).indexed().ref("users", SetNull)
      .col("rejected_by", kBigint).indexed().ref("users", SetNull)
      .col("notes", kText)
      .col("requested_at", kTime)
      .col("approved_at", kTime)
      .col("rejected_at", kTime)
      .col("received_at", kTime).indexed()
      .timestamps().done());
  m.push_back(Def("purchase_order_lines").uuidKey()
      .col("purchase_order_id", kUuid, NotNull).indexed().ref("purchase_orders", Cascade)
      .col("item_id", kUuid, NotNull).indexed().ref("items", Restrict)
      .col("ordered_qty", kQty, NotNull)
      .col("received_qty", kQty, NotNull, "0")
      .col("unit_cost", kUnitCost, NotNull, "0")
      .col("expiry_date", kTime)
      .col("batch_no", vc(80))
      .col("manufacture_date", kTime)
      .col("pkg_qty", kQty, NotNull, "0")
      .col("pkg_size", kQty, NotNull, "0")
      .col("pkg_unit_cost", kUnitCost, NotNull, "0")
      .timestamps().done());
  m.push_back(Def("inventory_batches").uuidKey()
      .col("item_id", kUuid, NotNull).indexed().ref("items", Restrict)
      .col("location_id", kUuid, NotNull).indexed().ref("locations", Restrict)
      .col("supplier_id", kUuid).indexed().ref("suppliers", SetNull)
      .col("purchase_order_id", kUuid).indexed()
      .col("batch_no", vc(80), NotNull).indexed()
      .col("quantity_on_hand", kQty, NotNull, "0")
      .col("unit_cost", kUnitCost, NotNull, "0")
      .col("received_at", kTime)
      .col("expiry_date", kTime)
      .col("manufacture_date", kTime)
      .col("notes", kText)
      .timestamps().done());
  m.push_back(Def("recipes").uuidKey()
      .col("name", vc(120), NotNull).unique()
      .col("code", vc(40), NotNull).unique()
      .col("description", kText)
      .col("is_active", kBool, NotNull, "true")
      .timestamps().done());
  // The quantity keeps six decimals, three more than stock quantities. A portion of 0.0004 of a
  // unit is stored as it is here, but would round to 0.000 in a kQty column.
  m.push_back(Def("recipe_lines").uuidKey()
      .col("recipe_id", kUuid, NotNull).indexed().ref("recipes", Cascade)
      .col("item_id", kUuid, NotNull).indexed().ref("items", Restrict)
      .col("quantity", "numeric(14,6)", NotNull)
      .col("waste_pct", kPercent, NotNull, "0")
      .timestamps().done());
  m.push_back(Def("stock_adjustment_tickets").uuidKey()
      .col("item_id", kUuid, NotNull).indexed().ref("items", Restrict)
      .col("location_id", kUuid).indexed().ref("locations", SetNull)
      .col("quantity_change", kQty, NotNull)
      .col("reason", vc(30), NotNull).indexed()
      .col("reason_note", kText)
      .col("status", vc(20), NotNull, "'PENDING'").indexed()
      .col("requested_by", kBigint, NotNull).indexed().ref("users", Restrict)
      .col("approved_by", kBigint).indexed().ref("users", SetNull)
      .col("approval_comment", kText)
      .col("approved_at", kTime)
      .col("applied_at", kTime)
      .timestamps().done());
  m.push_back(Def("internal_requisitions").uuidKey()
      .col("requisition_no", vc(40), NotNull).unique()
      .col("from_location_id", kUuid, NotNull).indexed().ref("locations", Restrict)
      .col("to_location_id", kUuid, NotNull).indexed().ref("locations", Restrict)
      .col("status", vc(20), NotNull, "'PENDING'").indexed()
      .col("requested_by", kBigint, NotNull).indexed()
      .col("approved_by", kBigint).indexed()
      .col("fulfilled_by", kBigint).indexed()
      .col("notes", kText)
      .createdAt()
      .col("approved_at", kTime)
      .col("fulfilled_at", kTime)
      .done());
  m.push_back(Def("requisition_lines").uuidKey()
      .col("requisition_id", kUuid, NotNull).indexed().ref("internal_requisitions", Cascade)
      .col("item_id", kUuid, NotNull).indexed().ref("items", Restrict)
      .col("requested_qty", kQty, NotNull)
      .col("fulfilled_qty", kQty, NotNull, "0")
      .timestamps().done());
  // total_amount, paid_amount and balance are three ordinary columns; no declaration derives one
  // from another. Code that changes one has to write the others in the same transaction to keep
  // them in step.
  m.push_back(Def("supplier_bills").uuidKey()
      .col("bill_number", vc(40), NotNull).unique()
      .col("supplier_id", kUuid, NotNull).indexed().ref("suppliers", Restrict)
      .col("purchase_order_id", kUuid).indexed().ref("purchase_orders", SetNull)
      .col("supplier_invoice", vc(100))
      .col("bill_date", kDate, NotNull).indexed()
      .col("due_date", kDate).indexed()
      .col("total_amount", kMoney, NotNull, "0")
      .col("paid_amount", kMoney, NotNull, "0")
      .col("balance", kMoney, NotNull, "0")
      .col("status", vc(20), NotNull, "'OPEN'").indexed()
      .col("payment_type", vc(20), NotNull)
      .col("notes", kText)
      .col("created_by", kBigint, NotNull).indexed().ref("users", Restrict)
      .timestamps().done());
  m.push_back(Def("supplier_payments").uuidKey()
      .col("bill_id", kUuid, NotNull).indexed().ref("supplier_bills", Cascade)
      .col("amount", kMoney, NotNull)
      .col("payment_method", vc(20), NotNull)
      .col("reference", vc(100))
      .col("payment_date", kDate, NotNull)
      .col("notes", kText)
      .col("cashbook_entry_id", kUuid)
      .col("recorded_by", kBigint, NotNull).indexed()
      .createdAt().done());

  // ---- rooms and housekeeping ----
  m.push_back(Def("room_types").uuidKey()
      .col("name", vc(100), NotNull)
      .col("code", vc(40), NotNull)
      .col("description", kText)
      .col("base_rate", kMoney, NotNull, "0")
      .col("advanced_rates_enabled", kBool, NotNull, "false")
      .col("is_active", kBool, NotNull, "true")
      .timestamps()
      // Codes are unique among active types: a deleted type's code can be reused.
      .index("idx_room_types_code", {"code"}, true, "is_active = TRUE")
      .done());
  m.push_back(Def("room_type_rates").uuidKey()
      .col("room_type_id", kUuid, NotNull).ref("room_types", Cascade)
      .col("booking_type", vc(10), NotNull)
      .col("enabled", kBool, NotNull, "false")
      .col("price_1", kMoney, NotNull, "0")
      .col("price_2", kMoney, NotNull, "0")
      .col("price_3", kMoney, NotNull, "0")
      .col("price_4_plus", kMoney, NotNull, "0")
      .timestamps()
      .index("idx_room_type_booking", {"room_type_id", "booking_type"}, true)
      .done());
  m.push_back(Def("rooms").uuidKey()
      .col("room_number", vc(20), NotNull)
      .col("room_type_id", kUuid, NotNull).indexed().ref("room_types", Restrict)
      .col("floor", kBigint, NotNull, "0")
      .col("status", vc(30), NotNull, "'AVAILABLE'").indexed()
      .col("notes", kText)
      .col("last_cleaned_at", kTime)
      .col("is_active", kBool, NotNull, "true")
      .timestamps()
      // Numbers are unique among active rooms: a deleted room's number can be reused.
      .index("idx_rooms_room_number", {"room_number"}, true, "is_active = TRUE")
      .done());
  m.push_back(Def("housekeeping_tasks").uuidKey()
      .col("room_id", kUuid, NotNull).indexed().ref("rooms", Cascade)
      .col("title", vc(120), NotNull)
      .col("notes", kText)
      .col("status", vc(30), NotNull, "'OPEN'").indexed()
      .col("priority", vc(20), NotNull, "'MEDIUM'").indexed()
      .col("requested_by", kBigint, NotNull).indexed().ref("users", Restrict)
      .col("assigned_to", kBigint).indexed().ref("users", SetNull)
      .col("due_at", kTime)
      .col("completed_at", kTime)
      .timestamps().done());

  // ---- guests and reservations ----
  m.push_back(Def("guests").uuidKey()
      .col("name", vc(150), NotNull)
      .col("nic", vc(30))
      .col("phone", vc(40)).unique()
      .col("email", vc(120))
      .col("address", kText)
      .col("nationality", vc(60))
      .col("notes", kText)
      .col("nic_photo_url", vc(500))
      .col("nic_photo_back_url", vc(500))
      .timestamps().done());
  // PostgreSQL uses a partial index only when the query's own condition implies the index
  // condition. A query for 'PENDING' and 'CONFIRMED' qualifies; one that also asks for a status
  // outside the list does not. The status list here and the one in the query therefore have to
  // change together.
  m.push_back(Def("reservations").uuidKey()
      .col("guest_id", kUuid, NotNull).indexed().ref("guests", Restrict)
      .col("booking_type", vc(10), NotNull)
      .col("status", vc(20), NotNull, "'PENDING'").indexed()
      .col("check_in", kTime, NotNull)
      .col("check_out", kTime, NotNull)
      .col("total_amount", kMoney, NotNull, "0")
      .col("notes", kText)
      .col("created_by", kBigint, NotNull).indexed().ref("users", Restrict)
      .col("is_approved", kBool, NotNull, "false")
      .col("approved_by", kBigint)
      .col("approved_at", kTime)
      .col("checked_in_at", kTime)
      .col("checked_out_at", kTime)
      .timestamps()
      // Not in the original model: the availability check wants the stays that
      // still hold rooms and end after a new stay begins. Without it the check
      // reads every reservation the hotel has ever taken.
      .index("idx_reservations_live_check_out", {"check_out"}, false,
             "status IN ('PENDING', 'CONFIRMED', 'CHECKED_IN')")
      .done());
  m.push_back(Def("reservation_rooms").uuidKey()
      .col("reservation_id", kUuid, NotNull).indexed().ref("reservations", Cascade)
      .col("room_id", kUuid, NotNull).indexed().ref("rooms", Restrict)
      .col("room_rate", kMoney, NotNull, "0")
      .col("adults", kBigint, NotNull, "1")
      .col("children", kBigint, NotNull, "0")
      .col("total_amount", kMoney, NotNull, "0")
      .timestamps().done());
  m.push_back(Def("nic_upload_tokens").uuidKey()
      .col("guest_id", kUuid, NotNull).indexed().ref("guests", Cascade)
      .col("token", vc(64), NotNull).unique()
      .col("expires_at", kTime, NotNull)
      .col("used_at", kTime)
      .createdAt().done());

  // ---- billing ----
  m.push_back(Def("bills").uuidKey()
      .col("bill_number", vc(40), NotNull).unique()
      .col("reservation_id", kUuid).indexed()
      .col("guest_id", kUuid).indexed()
      .col("guest_name", vc(150))
      .col("guest_mobile", vc(20))
      .col("bill_type", vc(20), NotNull, "'WALK_IN'")
      .col("status", vc(20), NotNull, "'OPEN'").indexed()
      .col("sub_total", kMoney, NotNull, "0")
      .col("tax_amount", kMoney, NotNull, "0")
      .col("discount_total", kMoney, NotNull, "0")
      .col("grand_total", kMoney, NotNull, "0")
      .col("paid_amount", kMoney, NotNull, "0")
      .col("balance", kMoney, NotNull, "0")
      .col("notes", kText)
      .col("created_by", kBigint, NotNull).indexed().ref("users", Restrict)
      .col("finalized_at", kTime)
      .timestamps().done());
  m.push_back(Def("bill_items").uuidKey()
      .col("bill_id", kUuid, NotNull).indexed().ref("bills", Cascade)
      .col("item_type", vc(20), NotNull)
      .col("description", vc(200), NotNull)
      .col("quantity", kQty, NotNull, "1")
      .col("unit_price", kMoney, NotNull, "0")
      .col("amount", kMoney, NotNull, "0")
      .col("reference_id", kUuid)
      .col("notes", kText)
      .createdAt().done());
  m.push_back(Def("payments").uuidKey()
      .col("bill_id", kUuid, NotNull).indexed().ref("bills", Cascade)
      .col("amount", kMoney, NotNull)
      .col("payment_method", vc(30), NotNull)
      .col("reference", vc(100))
      .col("notes", kText)
      .col("received_by", kBigint, NotNull).indexed().ref("users", Restrict)
      .createdAt().indexed().done());

  // ---- point of sale ----
  m.push_back(Def("menu_item_categories").uuidKey()
      .col("name", vc(60), NotNull).unique()
      .createdAt().done());
  m.push_back(Def("menu_items").uuidKey()
      .col("name", vc(120), NotNull)
      .col("code", vc(40), NotNull).unique()
      .col("category", vc(30), NotNull).indexed()
      .col("price", kMoney, NotNull, "0")
      .col("recipe_id", kUuid).indexed()
      .col("inventory_location_id", kUuid).indexed()
      .col("description", kText)
      .col("is_active", kBool, NotNull, "true")
      .col("sort_order", kBigint, NotNull, "0")
      .timestamps().done());
  m.push_back(Def("pos_orders").uuidKey()
      .col("order_number", vc(40), NotNull).unique()
      .col("order_type", vc(20), NotNull)
      .col("status", vc(20), NotNull, "'OPEN'").indexed()
      .col("reservation_id", kUuid).indexed()
      .col("guest_name", vc(150))
      .col("bill_id", kUuid).indexed()
      .col("sub_total", kMoney, NotNull, "0")
      .col("discount_total", kMoney, NotNull, "0")
      .col("charge_total", kMoney, NotNull, "0")
      .col("tax_amount", kMoney, NotNull, "0")
      .col("grand_total", kMoney, NotNull, "0")
      .col("pay_later", kBool, NotNull, "false")
      .col("location_id", kUuid).indexed()
      .col("payment_method", vc(30))
      .col("tender_amount", kMoney, NotNull, "0")
      .col("change_amount", kMoney, NotNull, "0")
      .col("is_complimentary", kBool, NotNull, "false").indexed()
      .col("comp_reason", vc(200))
      .col("booking_type", vc(10))
      .col("notes", kText)
      .col("created_by", kBigint, NotNull).indexed().ref("users", Restrict)
      .createdAt().indexed().updatedAt().done());
  // Each line carries its own name, unit_price and amount, without defaults, so every insert must
  // supply them. Restrict on menu_item_id means a menu item that has been ordered cannot be
  // deleted; its is_active flag can still be cleared.
  m.push_back(Def("pos_order_items").uuidKey()
      .col("order_id", kUuid, NotNull).indexed().ref("pos_orders", Cascade)
      .col("menu_item_id", kUuid, NotNull).indexed().ref("menu_items", Restrict)
      .col("name", vc(120), NotNull)
      .col("quantity", kQty, NotNull, "1")
      .col("unit_price", kMoney, NotNull)
      .col("amount", kMoney, NotNull)
      .col("is_package", kBool, NotNull, "false")
      .col("notes", kText)
      .createdAt().done());
  // charge_config_id has no foreign key, so a charge configuration can be deleted while applied
  // charges still hold its id. The rate has the same type as amount in charge_configs, so a value
  // copied across is not rounded.
  m.push_back(Def("pos_applied_charges").uuidKey()
      .col("order_id", kUuid, NotNull).indexed().ref("pos_orders", Cascade)
      .col("charge_config_id", kUuid, NotNull)
      .col("name", vc(100), NotNull)
      .col("charge_type", vc(20), NotNull)
      .col("amount_type", vc(20), NotNull)
      .col("rate", kCharge, NotNull, "0")
      .col("amount", kMoney, NotNull)
      .createdAt().done());

  // ---- cashbook ----
  m.push_back(Def("cashbook_categories").uuidKey()
      .col("name", vc(100), NotNull)
      .col("type", vc(10), NotNull).indexed()
      .col("code", vc(40), NotNull).unique()
      .col("is_active", kBool, NotNull, "true")
      .col("is_system", kBool, NotNull, "false")
      .timestamps().done());
  m.push_back(Def("cashbook_entries").uuidKey()
      .col("entry_number", vc(40), NotNull).unique()
      .col("category_id", kUuid, NotNull).indexed().ref("cashbook_categories", Restrict)
      .col("type", vc(10), NotNull).indexed()
      .col("account_type", vc(10)).indexed()
      .col("amount", kMoney, NotNull)
      .col("description", vc(250), NotNull)
      .col("reference", vc(100))
      .col("entry_date", kDate, NotNull).indexed()
      .col("notes", kText)
      // Automatic postings have no author.
      .col("created_by", kBigint).indexed().ref("users", Restrict)
      .col("is_auto", kBool, NotNull, "false").indexed()
      .col("is_transfer", kBool, NotNull, "false").indexed()
      .col("scheduler_ref", vc(80))
      .timestamps()
      // One automatic posting per day and code; manual entries carry an empty reference.
      .index("idx_cashbook_scheduler_ref", {"scheduler_ref"}, true,
             "scheduler_ref IS NOT NULL AND scheduler_ref != ''")
      .done());

  // ---- business settings ----
  m.push_back(Def("business_settings").fixedKey()
      .col("business_name", vc(150), NotNull, "'Tovrel Hotel'")
      .col("tax_rate", kPercent, NotNull, "12")
      .col("tax_enabled", kBool, NotNull, "true")
      .col("discount_enabled", kBool, NotNull, "true")
      .col("discount_rate", kPercent, NotNull, "10")
      .col("discount_min_amount", kMoney, NotNull, "1000")
      .col("logo_url", kText)
      .col("receipt_header_mode", vc(20), NotNull, "'BOTH'")
      .updatedAt().done());
  m.push_back(Def("charge_configs").uuidKey()
      .col("name", vc(100), NotNull)
      .col("charge_type", vc(20), NotNull)
      .col("amount_type", vc(20), NotNull)
      .col("amount", kCharge, NotNull, "0")
      .col("is_active", kBool, NotNull, "true")
      .timestamps().done());

  // ---- devices and printing ----
  m.push_back(Def("devices").uuidKey()
      .col("name", vc(120), NotNull)
      .col("platform", vc(120))
      .col("token_hash", vc(64), NotNull).unique()
      .col("approved_by", kBigint)
      .col("approved_at", kTime)
      .col("last_seen_at", kTime)
      .col("last_ip", vc(64))
      .col("revoked_at", kTime)
      .createdAt().done());
  m.push_back(Def("printers").uuidKey()
      .col("name", vc(120), NotNull)
      .col("kind", vc(20), NotNull)
      .col("connection", vc(20), NotNull)
      .col("address", vc(255), NotNull)
      .col("agent_id", kUuid).indexed()
      .col("paper_mm", kBigint, NotNull, "80")
      .col("render_mode", vc(10), NotNull, "'text'")
      .col("has_cash_drawer", kBool, NotNull, "false")
      .col("active", kBool, NotNull, "true")
      .timestamps().done());
  m.push_back(Def("print_routes").uuidKey()
      .col("category", vc(60), NotNull).unique()
      .col("printer_id", kUuid, NotNull)
      .done());
  // status, content_type and payload have no default, so a job must be inserted with all of them.
  // The printer is referred to by id only, without a constraint, and deleting a printer leaves its
  // jobs in place.
  m.push_back(Def("print_jobs").uuidKey()
      .col("kind", vc(20), NotNull)
      .col("ref", vc(120))
      .col("printer_id", kUuid, NotNull).indexed()
      .col("status", vc(10), NotNull).indexed()
      .col("attempts", kBigint, NotNull, "0")
      .col("last_error", vc(500))
      .col("content_type", vc(20), NotNull)
      .col("payload", kBytes, NotNull)
      .col("requested_by", kBigint)
      .createdAt()
      .col("sent_at", kTime)
      .col("done_at", kTime)
      .done());

  // ---- AI credits ----
  m.push_back(Def("system_wallets").fixedKey()
      .col("balance", kBigint, NotNull, "0")
      .updatedAt().done());
  m.push_back(Def("credit_transactions").uuidKey()
      .col("type", vc(10), NotNull)
      .col("source", vc(20), NotNull, "'ADMIN'")
      .col("amount", kBigint, NotNull)
      .col("balance_after", kBigint, NotNull)
      .col("user_id", kBigint).indexed()
      .col("actor_id", kBigint)
      .col("thread_id", vc(64)).indexed()
      .col("run_id", vc(64))
      .col("model", vc(60))
      .col("input_tokens", kBigint)
      .col("output_tokens", kBigint)
      .col("note", kText)
      .createdAt()
      // A run is debited once; usage rows without a run id are not constrained.
      .index("idx_credit_transactions_run_id", {"run_id"}, true, "run_id IS NOT NULL AND run_id != ''")
      .done());
  return m;
}

}  // namespace

// Returns a pointer into the table's own vector, or null if no column has that exact,
// case-sensitive name. The pointer lasts only as long as the table exists and its columns are not
// changed.
const Column* Table::column(const std::string& n) const {
  for (const auto& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

const std::vector<Table>& tableModel() {
  // A local static is initialised once, even if several threads make the first call together. The
  // build reads the string constants at the top, so the first call must not come from a static
  // initialiser in another source file, where those constants may not exist yet.
  static const std::vector<Table> model = buildModel();
  return model;
}

// Throws for an unknown name instead of returning null, unlike column(), so callers need no check.
// The reference stays valid for the life of the program because the model is never modified.
const Table& modelTable(const std::string& name) {
  for (const auto& t : tableModel())
    if (t.name == name) return t;
  throw std::out_of_range("no table " + name + " in the schema model");
}

std::string catalogueDefault(const Column& c) {
  // The emptiness test must come first, since front() on an empty string is undefined. Anything
  // not starting with a quote, such as 0, false or now(), is returned as declared.
  if (c.def.empty() || c.def.front() != '\'') return c.def;
  // PostgreSQL reports a quoted default with a cast to the column's type but without the length,
  // so 'OPEN' on a character varying(20) column becomes 'OPEN'::character varying. Fixed-length
  // columns use the internal name bpchar instead.
  if (startsWith(c.type, "character varying")) return c.def + "::character varying";
  if (startsWith(c.type, "character(")) return c.def + "::bpchar";
  if (c.type == "text") return c.def + "::text";
  return c.def;
}

const char* refActionSql(RefAction a) {
  // There is no default case, so compilers that check enum switches can point out a newly added
  // action. NoAction leaves the switch and shares the final return, which also covers a value
  // outside the enum.
  switch (a) {
    case RefAction::Cascade: return "CASCADE";
    case RefAction::Restrict: return "RESTRICT";
    case RefAction::SetNull: return "SET NULL";
    case RefAction::NoAction: break;
  }
  return "NO ACTION";
}

}  // namespace tovrel::app::schema
