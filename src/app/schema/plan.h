// Turns the difference between the table model and a catalogue snapshot into DDL:
// create missing tables, add missing columns, widen types, align defaults and
// NOT NULL, add missing foreign keys and indexes. Never drops. Pure functions.
#pragma once

#include <string>
#include <vector>

#include "app/schema/catalog.h"
#include "app/schema/model.h"

namespace tovrel::app::schema {

struct Plan {
  std::vector<std::string> statements;  // in the order they must run
  std::vector<std::string> warnings;    // differences left alone on purpose
};

Plan planModel(const std::vector<Table>& model, const Catalog& cat);

// Whether a column of type `from` can become `to` without losing or refusing a
// stored value (longer varchar, varchar to text, more digits, integer to bigint).
bool isWidening(const std::string& from, const std::string& to);

}  // namespace tovrel::app::schema
