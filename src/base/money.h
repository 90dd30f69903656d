// Rounding of money and quantities: to the nearest value, halves away from zero.
// Pure functions.
#pragma once

namespace tovrel {

// Round to `places` decimals, halves away from zero. Works on the decimal value
// the double stands for (10.125 -> 10.13), not on its binary expansion.
double roundHalfAway(double v, int places);
inline double roundMoney(double v) { return roundHalfAway(v, 2); }
inline double roundQty(double v) { return roundHalfAway(v, 3); }
inline double roundUnitCost(double v) { return roundHalfAway(v, 4); }
inline double roundRecipeQty(double v) { return roundHalfAway(v, 6); }

}  // namespace tovrel
