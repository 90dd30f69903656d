// Money and quantities. Stored money is computed in SQL numeric inside the
// statement that stores it (products, sums and the one rounding to cents, halves
// away from zero); C++ carries amounts as given or as read back and never does
// arithmetic on them. The rounding below is for showing amounts (receipts).
// Pure functions.
#pragma once

namespace tovrel {

// The largest amount a numeric(12,2) column holds.
inline constexpr double kMaxMoney = 9999999999.99;

// True when an amount is above zero once rounded to cents: 0.005 is, 0.0049 is not.
// A typed amount and the literal 0.005 become doubles that order exactly as their
// decimal texts do, and the database rounds that text, so no rounding is needed here.
inline bool positiveCents(double v) { return v >= 0.005; }

// Round to `places` decimals, halves away from zero. Works on the decimal value
// the double stands for (10.125 -> 10.13), not on its binary expansion.
double roundHalfAway(double v, int places);
inline double roundMoney(double v) { return roundHalfAway(v, 2); }
inline double roundQty(double v) { return roundHalfAway(v, 3); }
inline double roundUnitCost(double v) { return roundHalfAway(v, 4); }
inline double roundRecipeQty(double v) { return roundHalfAway(v, 6); }

}  // namespace tovrel
