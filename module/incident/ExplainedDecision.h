// The decision part of the explanation kept beside an incident: which actions the matched rules
// carried, which of them the controller applied, and why the strongest one won, told by the same
// helper the offline scanner uses so that both read the actions alike.
#ifndef CG_INCIDENT_EXPLAINEDDECISION_H_
#define CG_INCIDENT_EXPLAINEDDECISION_H_

#include <list>
#include <string>

#include "policystate/RuleActions.h"

namespace cg {

// `explanation` (the engine's JSON object) with a "decision" member added: "verdict" (block,
// confirm, warn, audit, pass), "reason" ("block beats warn") and "actions", one per collected
// action: "rule", "type", "name" and "applied". An empty explanation stays empty (the scan was not
// explained); one that does not parse as an object is kept as it was, with a log line.
std::string ExplanationWithDecision(const std::string& explanation,
                                    const std::list<_DlpActionItem>& chosen);

}  // namespace cg

#endif  // CG_INCIDENT_EXPLAINEDDECISION_H_
