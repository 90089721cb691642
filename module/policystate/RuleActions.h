// The tables of the policy envelope that belong to ChannelGuard: the actions configured for each
// rule, and the map from the engine's variable names to rule names. All texts are UTF-8 as the
// envelope carries them.
#ifndef CG_POLICYSTATE_RULEACTIONS_H_
#define CG_POLICYSTATE_RULEACTIONS_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace cg {

// Action types the scan-end decision acts on.
inline constexpr int32_t kActionAudit = 1;
inline constexpr int32_t kActionAuditAndWarn = 2;
inline constexpr int32_t kActionBlock = 3;
inline constexpr int32_t kActionReportOnly = 4;
inline constexpr int32_t kActionAskUser = 6;

struct _DlpActionItem {
  int32_t iChosen = 0;      // set to 1 by the scan-end decision on the action it applies
  int32_t iActionType = 0;  // "iaciontype"
  std::string strContext;   // "strcontext", e.g. the message shown to the user
  std::string strText1;
  std::string strText2;
  std::string strText3;
  std::string strText4;
  std::string strRuleName;  // the rule the action was collected from (not in the envelope's item)
};

struct _DlpRuleAction {
  std::string strRuleName;            // "strrulename"
  std::list<_DlpActionItem> actions;  // "actionlist", in array order
};

struct _NameMapping {
  std::string strType;  // "type"
  std::string strName;  // "name": the rule name the variable stands for
};

using RuleActionList = std::list<_DlpRuleAction>;
using NameMap = std::map<std::string, _NameMapping>;

}  // namespace cg

#endif  // CG_POLICYSTATE_RULEACTIONS_H_
