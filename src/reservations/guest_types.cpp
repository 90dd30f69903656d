/*
 * Writes a guest as a flat JSON object; nlohmann::json finds the function because it shares
 * Guest's namespace, and photo members go out as they stand, so they must be resolved beforehand
 * if clients need URLs.
 */
#include "reservations/guest_types.h"

#include <nlohmann/json.hpp>

namespace tovrel::reservations {

// Empty members are written as "", not left out, so the object has the same keys for each guest.
void to_json(nlohmann::json& j, const Guest& g) {
  j = nlohmann::json{{"id", g.id},
                     {"name", g.name},
                     {"nic", g.nic},
                     {"phone", g.phone},
                     {"email", g.email},
                     {"address", g.address},
                     {"nationality", g.nationality},
                     {"notes", g.notes},
                     {"nic_photo_url", g.nic_photo_url},
                     {"nic_photo_back_url", g.nic_photo_back_url},
                     {"created_at", g.created_at},
                     {"updated_at", g.updated_at}};
}

}  // namespace tovrel::reservations
