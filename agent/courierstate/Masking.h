// Masking of what leaves the machine. An incident log holds the values that matched (a card
// number, an identity number, a keyword) in two places: the context texts of its "details" field
// (in each list of context texts the matches stand at the odd positions: before, match, between,
// match, ..., after) and the items of "matchrule_contents" ({"rule_name": ITEM, "type": TYPE}; a
// KEYWORD item is the matched word itself). Masking rewrites those values and leaves every other
// field as it was:
//
//   none     the log as the module wrote it
//   partial  the first and last few characters stay, the rest becomes '*': a value of N
//            characters keeps min(4, N / 4) at each end ("4111111111111111" -> "4111********1111");
//            the same value is masked wherever else it appears in the context texts
//   full     each value is replaced by its type in brackets ("[DATA_IDENTIFIER]", "[KEYWORD]")
//
// Characters are UTF-8 code points. A log that is not an incident record is returned unchanged.
#ifndef REPORTCOURIER_MASKING_H_
#define REPORTCOURIER_MASKING_H_

#include <string>
#include <string_view>

#include "CourierSettings.h"

namespace reportcourier {

// The partial form of one value.
std::string MaskPartially(std::string_view value);

// The log text with its matched values masked; the record keeps its fields in order and is
// written compact (RapidJSON's writer), or returned as given for `kNone` and for a text that is
// not a record.
std::string MaskLog(std::string_view logText, MaskMode mode);

}  // namespace reportcourier

#endif  // REPORTCOURIER_MASKING_H_
