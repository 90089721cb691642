// The policy envelope of command 10001: one JSON object with "namemap", "act", "json" (the content
// policy for the engine) and "jsonidentity" (the identity policy). The parser never fails towards
// the user: malformed elements of the two tables are skipped one by one, and nothing is logged. An
// envelope that is not a JSON object with its four members of the right types is refused whole,
// so that a broken push never replaces the policy in force.
#ifndef CG_POLICYSTATE_POLICYENVELOPE_H_
#define CG_POLICYSTATE_POLICYENVELOPE_H_

#include <string>
#include <string_view>

#include "base/Status.h"
#include "policystate/RuleActions.h"

namespace cg {

struct PolicyEnvelope {
  RuleActionList ruleActions;
  NameMap nameMap;
  std::string contentPolicy;   // "json"
  std::string identityPolicy;  // "jsonidentity"
};

// Parses `text` up to its first NUL. Answers the envelope when the text was a JSON object with all
// four members, "namemap" and "act" arrays and "json" and "jsonidentity" texts; otherwise an
// invalid-argument status whose message names the fault ("the envelope lacks ..."). The nesting
// is bounded.
Result<PolicyEnvelope> ParsePolicyEnvelope(std::string_view text);

}  // namespace cg

#endif  // CG_POLICYSTATE_POLICYENVELOPE_H_
