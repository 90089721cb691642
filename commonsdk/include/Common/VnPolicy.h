// The policy tree's variables, as the engine compiled them from the policy text.
//
//   CVnVariable                 a named node; the policy root and channel conditions are plain ones
//   +- CVnRule                  a leaf that matches content: keywords, expressions, identifiers,
//   ...
//   +- CVnDependentVariable     a combination: an expression over its children's names
//      +- CVnTarget             one policy target: severity level, channel condition, condition
//
// Shape of the policy tree (CVnTree<CVnVariable*>, pre-order):
//   0  root (CVnVariable, the policy's name)
//   ├─ target (CVnTarget; expression = its condition, e.g. "kw&(rx|!di)")
//   │  ├─ channel condition (CVnVariable named "<target>.channel"), when the target has one
//   │  ├─ rule leaf (CVnRule) or combination (CVnDependentVariable with its own children), one per
//   │  │  name of the expression, in order of first appearance
//   ...
// Only channel conditions have a name that contains "channel": the compiler refuses the word in
// every other name. A rule used in several places appears as several leaves that point to the same
// CVnRule.
//
// The variables belong to the compiled policy (CVnPolicyBuilder) and never change after the
// compile; any thread may read them.
#ifndef VNDLP_COMMON_VNPOLICY_H_
#define VNDLP_COMMON_VNPOLICY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Common/VnExport.h"
#include "Common/VnTree.h"

namespace vndlp::policyengine {

// CVnRule::GetRuleType() values.
enum VnRuleType : int {
  MATCH_RULE_KEYWORD = 0,
  MATCH_RULE_REGEX = 1,
  MATCH_RULE_DATA_IDENTIFIER = 2,
  MATCH_RULE_FILE_FINGERPRINT = 3,
  MATCH_RULE_DB_FINGERPRINT = 4,
  MATCH_RULE_SEMANTIC_FEATURE = 5,
  MATCH_RULE_FILE_TYPE = 8,
  MATCH_RULE_FILE_SIZE = 9,
};

// What a variable is, without a dynamic_cast.
enum class VnVariableKind { kPlain, kChannel, kRule, kCombination, kTarget };

class VNDLP_API CVnVariable {
 public:
  CVnVariable(std::string name, std::string userData, VnVariableKind kind = VnVariableKind::kPlain);
  virtual ~CVnVariable();
  CVnVariable(const CVnVariable&) = delete;
  CVnVariable& operator=(const CVnVariable&) = delete;

  const std::string& GetName() const { return m_strName; }
  const std::string& GetUserData() const { return m_strUserData; }
  VnVariableKind GetVariableKind() const { return m_eKind; }

 private:
  std::string m_strName;
  std::string m_strUserData;
  VnVariableKind m_eKind;
};

// A channel condition: true when the request's channel name is one of `channels` (or the list is
// empty) and its process name is one of `processes` (or that list is empty). Case-insensitive.
class VNDLP_API CVnChannelCondition : public CVnVariable {
 public:
  CVnChannelCondition(std::string name, std::vector<std::string> channels,
                      std::vector<std::string> processes);
  ~CVnChannelCondition() override;

  const std::vector<std::string>& GetChannels() const { return m_vChannels; }
  const std::vector<std::string>& GetProcesses() const { return m_vProcesses; }
  bool Accepts(const std::string& channelName, const std::string& processName) const;

 private:
  std::vector<std::string> m_vChannels;
  std::vector<std::string> m_vProcesses;
};

class VNDLP_API CVnRule : public CVnVariable {
 public:
  // `items`: the rule's keywords, expressions, identifier names, file types or fingerprint names as
  // written in the policy (empty for a size rule). `ruleId` is the compiler's dense rule number.
  CVnRule(std::string name, std::string userData, int ruleType, uint32_t ruleId,
          std::vector<std::string> items, uint32_t minCount);
  ~CVnRule() override;

  int GetRuleType() const { return m_iRuleType; }
  uint32_t GetRuleId() const { return m_uRuleId; }
  const std::vector<std::string>& GetItems() const { return m_vItems; }
  uint32_t GetMinCount() const { return m_uMinCount; }

 private:
  int m_iRuleType;
  uint32_t m_uRuleId;
  std::vector<std::string> m_vItems;
  uint32_t m_uMinCount;
};

class VNDLP_API CVnDependentVariable : public CVnVariable {
 public:
  // `expression`: the condition over the children's names in compact form: names joined by "&",
  // "|", "!" and parentheses, no blanks (so that "!" is directly followed by the negated name).
  CVnDependentVariable(std::string name, std::string userData, std::string expression,
                       VnVariableKind kind = VnVariableKind::kCombination);
  ~CVnDependentVariable() override;

  const std::string& GetExpression() const { return m_strExpression; }

 private:
  std::string m_strExpression;
};

class VNDLP_API CVnTarget : public CVnDependentVariable {
 public:
  CVnTarget(std::string name, std::string userData, std::string expression, int severityLevel);
  ~CVnTarget() override;

  int GetSeverityLevel() const { return m_iSeverityLevel; }

 private:
  int m_iSeverityLevel;
};

// The policy tree: pre-order, node 0 the root.
using CVnPolicyTree = common::CVnTree<CVnVariable*>;

}  // namespace vndlp::policyengine

#endif  // VNDLP_COMMON_VNPOLICY_H_
