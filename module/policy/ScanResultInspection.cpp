/*
 * Turns the engine's result trees into a hit verdict, a list of configured actions and a block
 * flag, and puts the reasons of an incomplete scan into one line. CollectActions asks IsHit first,
 * then walks each tree whose root matched: a leaf's node index leads to its rule in the policy
 * tree, the rule's name leads through the name map to a configured name, and that name selects the
 * actions. Nothing is kept between calls.
 */
#include "policy/ScanResultInspection.h"

#include <cstdio>
#include <string>
#include <vector>

namespace cg {
namespace {

using vndlp::policyengine::CVnDependentVariable;
using vndlp::policyengine::CVnRule;
using vndlp::policyengine::CVnVariable;
using vndlp::policyengine::VSR_FALSE;
using vndlp::policyengine::VSR_TRUE;
using vndlp::wrapper::CVnResultTree;

int RootState(const CVnResultTree& tree) {
  if (tree.Empty()) return VSR_FALSE;
  const auto* root = tree[0];
  return root != nullptr ? root->GetState() : VSR_FALSE;
}

// The nodes of a tree depth-first from its root, each before its children.
std::vector<int> PreOrder(const CVnResultTree& tree) {
  std::vector<int> order;
  if (tree.Empty()) return order;
  std::vector<int> stack{0};
  const auto& nodes = tree.GetNodeList();
  while (!stack.empty()) {
    int i = stack.back();
    stack.pop_back();
    order.push_back(i);
    const auto& children = nodes[size_t(i)].m_vChildren;
    // Children go onto the stack last to first so that the first is popped first: with root 0 over
    // 1 and 2, and 1 over 3, the order is 0, 1, 3, 2. Indexes outside the node list are dropped
    // here because AppendTreeActions uses the result as an index without a check of its own.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (*it >= 0 && size_t(*it) < nodes.size()) stack.push_back(*it);
    }
  }
  return order;
}

// Appends the actions of every rule that a matched leaf of `tree` names through the name map.
void AppendTreeActions(const CVnResultTree& tree, const vndlp::wrapper::CVnPolicyTree& policyTree,
                       const NameMap& nameMap, const RuleActionList& ruleActions,
                       std::list<_DlpActionItem>* chosen) {
  const auto& nodes = tree.GetNodeList();
  for (int i : PreOrder(tree)) {
    const auto& node = nodes[size_t(i)];
    if (!node.m_vChildren.empty()) continue;
    const auto* rule = dynamic_cast<const CVnRule*>(policyTree[node.m_iIndex]);
    if (rule == nullptr || rule->GetName().empty()) continue;
    const std::string& name = rule->GetName();

    // A leaf without a value counts as VSR_FALSE, which still leaves it open to the negation test
    // below; a leaf in a third state skips that test and is dropped.
    int state = node.m_value != nullptr ? node.m_value->GetState() : VSR_FALSE;
    if (state == VSR_FALSE && node.m_iParent >= 0) {
      // A negated rule that did not match is what its combination asked for.
      const auto& parent = nodes[size_t(node.m_iParent)];
      const auto* combination =
          dynamic_cast<const CVnDependentVariable*>(policyTree[parent.m_iIndex]);
      if (combination != nullptr &&
          combination->GetExpression().find("!" + name) != std::string::npos) {
        state = VSR_TRUE;
      }
    }
    if (state != VSR_TRUE) continue;

    for (const auto& [key, mapping] : nameMap) {
      if (key != name) continue;
      // The list is searched to its end, so entries that share a rule name all contribute.
      for (const auto& ruleAction : ruleActions) {
        if (ruleAction.strRuleName != mapping.strName) continue;
        for (const auto& action : ruleAction.actions) {
          chosen->push_back(action);
          chosen->back().strRuleName = ruleAction.strRuleName;
        }
      }
    }
  }
}

}  // namespace

int IsHit(const _ScanResultPair& pair, bool trace) {
  if (pair.pOutput == nullptr) return kNoOutput;
  bool hit = false;
  for (const auto& tree : pair.pOutput->GetResultTrees()) {
    if (trace) std::fputs("CVnScanner::VSR_TRUE sucess IsHit before\n", stdout);
    if (RootState(tree) == VSR_TRUE) hit = true;
    if (trace) std::fputs("CVnScanner::VSR_TRUE sucess IsHit end\n", stdout);
  }
  return hit ? kHit : kNotHit;
}

int CollectActions(const _ScanResultPair& pair, const NameMap& nameMap, bool* block,
                   std::list<_DlpActionItem>* chosen, bool trace) {
  // The hit test also guards the dereferences of pOutput below: a null output gives kNoOutput,
  // which is not kHit, and ends here. Without a rule-action list IsHit is not called, so no trace
  // lines appear.
  if (pair.pRuleActions == nullptr || IsHit(pair, trace) != kHit) return -1;
  if (nameMap.empty()) return 0;

  // Every tree that hit contributes: a block found in one member of an archive, or in the body
  // of a mail, is not outweighed by a warning found in a later one.
  const auto& policyTree = pair.pOutput->GetPolicyTree();
  for (const auto& tree : pair.pOutput->GetResultTrees()) {
    if (RootState(tree) == VSR_TRUE)
      AppendTreeActions(tree, policyTree, nameMap, *pair.pRuleActions, chosen);
  }
  // The scan covers the whole list, including items the caller had in it before, and the flag is
  // only ever raised, so the caller has to initialise it to false.
  for (const auto& action : *chosen) {
    if (action.iActionType == kActionBlock) *block = true;
  }
  return 0;
}

std::string IncompleteReasonText(const vndlp::wrapper::CVnOutput& output) {
  constexpr size_t kShownReasons = 3;
  constexpr size_t kReasonBytes = 300;
  const std::vector<std::string>& reasons = output.GetIncompleteReasons();
  std::string text;
  for (size_t i = 0; i < reasons.size() && i < kShownReasons; ++i) {
    std::string_view reason = reasons[i];
    if (reason.size() > kReasonBytes) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until it
      // stands before a first byte. With a three-byte character at offsets 298 to 300, it goes
      // from 300 to 298.
      size_t cut = kReasonBytes;
      while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80)
        --cut;  // whole characters
      reason = reason.substr(0, cut);
    }
    if (!text.empty()) text += "; ";
    text += reason;
    if (reason.size() < reasons[i].size()) text += "...";
  }
  if (reasons.size() > kShownReasons) {
    text += " (and " + std::to_string(reasons.size() - kShownReasons) + " more)";
  }
  return text;
}

}  // namespace cg
