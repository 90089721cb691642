/*
 * Reduces the configured actions of matched rules to the strongest verdict, and puts action types,
 * verdicts and the reason into words. One private mapping from action type to verdict serves both
 * VerdictOfActions and VerdictReason, so the decision and its explanation rank actions alike.
 */
#include "policy/ActionVerdict.h"

namespace cg {
namespace {

ActionVerdict VerdictOfType(int32_t type) {
  switch (type) {
    case kActionBlock: return ActionVerdict::kBlock;
    case kActionAskUser: return ActionVerdict::kConfirm;
    case kActionAuditAndWarn: return ActionVerdict::kWarn;
    case kActionAudit: return ActionVerdict::kAudit;
    // Report-only and unknown types land here, so they never raise a verdict.
    default: return ActionVerdict::kPass;
  }
}

}  // namespace

ActionVerdict VerdictOfActions(const std::list<_DlpActionItem>& chosen) {
  ActionVerdict verdict = ActionVerdict::kPass;
  for (const _DlpActionItem& action : chosen) {
    const ActionVerdict own = VerdictOfType(action.iActionType);
    // Relies on the enumerators being declared from weakest to strongest; reordering them would
    // change decisions. An empty list leaves kPass.
    if (own > verdict) verdict = own;
  }
  return verdict;
}

const char* ActionTypeName(int32_t type) {
  switch (type) {
    case kActionBlock: return "block";
    case kActionAskUser: return "ask user";
    case kActionAuditAndWarn: return "audit and warn";
    case kActionAudit: return "audit";
    case kActionReportOnly: return "report only";
    default: return "unknown";
  }
}

const char* VerdictName(ActionVerdict verdict) {
  switch (verdict) {
    case ActionVerdict::kBlock: return "block";
    case ActionVerdict::kConfirm: return "confirm";
    case ActionVerdict::kWarn: return "warn";
    case ActionVerdict::kAudit: return "audit";
    case ActionVerdict::kPass: break;
  }
  return "pass";
}

std::string VerdictReason(const std::list<_DlpActionItem>& chosen) {
  const ActionVerdict verdict = VerdictOfActions(chosen);
  if (verdict == ActionVerdict::kPass) return "no rule action applies";
  std::string beaten;
  // For the actions audit, block, warn, warn the result is "block beats warn, audit": kinds are
  // tried from strong to weak, and the break names each one once. kBlock is not tried because
  // nothing outranks it.
  for (ActionVerdict other :
       {ActionVerdict::kConfirm, ActionVerdict::kWarn, ActionVerdict::kAudit}) {
    if (other >= verdict) continue;
    for (const _DlpActionItem& action : chosen) {
      if (VerdictOfType(action.iActionType) != other) continue;
      beaten += std::string(beaten.empty() ? "" : ", ") + VerdictName(other);
      break;
    }
  }
  if (beaten.empty())
    return std::string(VerdictName(verdict)) + ": the matched rules carry no stronger action";
  return std::string(VerdictName(verdict)) + " beats " + beaten;
}

}  // namespace cg
