// The point of sale's orders that have not been posted to a bill, read as rows of
// billing's unified list; the assembly hands it to billing as its UnbilledOrdersFn.
// Stateless.
#pragma once

#include "billing/types.h"
#include "db/db.h"

namespace tovrel::app {

// Orders without a bill matching q: how many, and the first q.first of them in
// list order, on the caller's connection.
billing::UnifiedRows unbilledPosOrders(db::Conn& c, const billing::UnifiedQuery& q);

}  // namespace tovrel::app
