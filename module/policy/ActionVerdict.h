// What the configured actions of the matched rules come to, and why: the scan-end decision takes
// the strongest action among them (block, then ask the user, then audit and warn, then audit); a
// hit whose rules carry none of these passes. Used where a decision is told rather than taken (the
// offline scanner, explanations), so that it reads the actions the same way the controllers do.
#ifndef CG_POLICY_ACTIONVERDICT_H_
#define CG_POLICY_ACTIONVERDICT_H_

#include <list>
#include <string>

#include "policystate/RuleActions.h"

namespace cg {

enum class ActionVerdict { kPass, kAudit, kWarn, kConfirm, kBlock };

// The verdict of the collected actions of one hit (CollectActions).
ActionVerdict VerdictOfActions(const std::list<_DlpActionItem>& chosen);

// "pass", "audit", "warn", "confirm", "block".
const char* VerdictName(ActionVerdict verdict);

// The name of one configured action type: "block", "ask user", "audit and warn", "audit",
// "report only"; "unknown" for any other.
const char* ActionTypeName(int32_t type);

// One line on why the verdict won: "block beats warn" when several kinds were collected, "warn:
// the matched rules carry no stronger action" when one was, "no rule action applies" for a pass.
std::string VerdictReason(const std::list<_DlpActionItem>& chosen);

}  // namespace cg

#endif  // CG_POLICY_ACTIONVERDICT_H_
