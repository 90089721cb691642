// The short hint a user's notice carries after its text, taken from the engine's explanation of
// the scan: what was found, masked, and under which rule ("Found: resident identity number
// 1101**********002X (rule Resident identity numbers)"). The agent's common configuration turns
// hints off with "[popup] hint = off"; they are on by default.
#ifndef CG_INCIDENT_NOTICEHINT_H_
#define CG_INCIDENT_NOTICEHINT_H_

#include <string>
#include <string_view>

#include "Common/VnDLP.h"
#include "policystate/RuleActions.h"

namespace cg {

// The hint of an explanation: the first match of the first rule that matched in the first
// target that hit, the rule named as the administrator named it (through `names`). Empty when
// the explanation is empty, not one, or tells no match.
std::string NoticeHint(std::string_view explanationJson, const NameMap& names);

// False when "[popup] hint" of the common configuration is "off" or "0"; true otherwise.
bool NoticeHintsWanted();

// `notice` followed by the hint of `output`'s explanation, on the same line; `notice` alone when
// it is empty, hints are off or there is no hint.
std::string NoticeWithHint(const std::string& notice, const vndlp::wrapper::CVnOutput& output,
                           const NameMap& names);

}  // namespace cg

#endif  // CG_INCIDENT_NOTICEHINT_H_
