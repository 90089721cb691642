// The policy envelope of command 10001: one JSON object with "namemap", "act", "json" (the content
// policy for the engine) and "jsonidentity" (the identity policy). The parser never fails towards
// the user: a bad envelope yields empty tables, malformed elements are skipped one by one, and
// nothing is logged.
#ifndef CG_POLICY_POLICYENVELOPE_H_
#define CG_POLICY_POLICYENVELOPE_H_

#include <string>
#include <string_view>

#include "policy/RuleActions.h"

namespace cg {

struct PolicyEnvelope {
  RuleActionList ruleActions;
  NameMap nameMap;
  std::string contentPolicy;   // "json"
  std::string identityPolicy;  // "jsonidentity"
};

// Parses `text` up to its first NUL. Answers true when the text was a JSON object with all four
// members; on a parse error or a missing member nothing is filled and the answer is false.
bool ParsePolicyEnvelope(std::string_view text, PolicyEnvelope* out);

}  // namespace cg

#endif  // CG_POLICY_POLICYENVELOPE_H_
