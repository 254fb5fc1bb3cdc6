// The status rule: what a grade line's annual mark makes of its final mark
// and its status. The one home of the pass mark: the tracking window, "Salir",
// the demo school and kamo-datos's figures all ask here.
#pragma once

#include "store/decimal.h"
#include "store/field_types.h"

namespace kamo::school {

// Marks run from 0 to 10.
inline constexpr store::Dec kLowestMark = store::Dec::fromUnits(0);
inline constexpr store::Dec kHighestMark = store::Dec::fromUnits(10);
inline constexpr bool isMark(store::Dec m) { return m >= kLowestMark && m <= kHighestMark; }

// An annual mark passes from 6.00, exact to the hundredth: 5.99 fails.
inline constexpr store::Dec kPassMark = store::Dec::fromUnits(6);
inline constexpr bool passes(store::Dec anual) { return anual >= kPassMark; }

// The statuses the rule writes.
inline constexpr const char* kAprueba = "APRUEBA";
inline constexpr const char* kColoquio = "COLOQUIO";

// Below the pass mark the annual and final marks become 0 and the status
// "COLOQUIO"; from it the final mark becomes the annual mark and the status
// "APRUEBA".
void ApplyStatusRule(store::Decimal<4>& anual, store::Decimal<4>& final, store::String<20>& estado);

}  // namespace kamo::school
