// Reading an engine output for the scan-end decision: is the content a hit, and which configured
// actions do the matched rules carry.
#ifndef CG_POLICY_SCANRESULTINSPECTION_H_
#define CG_POLICY_SCANRESULTINSPECTION_H_

#include <list>
#include <string>

#include "Common/VnDLP.h"
#include "policystate/RuleActions.h"

namespace cg {

// One decision's engine output and rule-action list; either may be absent. Not owned.
struct _ScanResultPair {
  const vndlp::wrapper::CVnOutput* pOutput = nullptr;
  const RuleActionList* pRuleActions = nullptr;
};

inline constexpr int kNotHit = 0;
inline constexpr int kHit = 1;
inline constexpr int kNoOutput = 3;

// kHit when some result tree's root has state VSR_TRUE, kNotHit when none has, kNoOutput without
// an output. Visits every tree (and writes its trace lines to standard output unless `trace` is
// false: tools whose standard output is their answer read it quietly).
int IsHit(const _ScanResultPair& pair, bool trace = true);

// Appends to *chosen the actions of every rule that a matched leaf of a hit tree (every tree whose
// root is a hit, in output order) names through the name map, and sets *block when one of them is
// a block: the strongest action of any tree decides.
// A rule that did not match counts as matched when its combination negates it ("!" + name).
// Answers -1 (outputs untouched) without a rule-action list or when the output is no hit, else 0.
int CollectActions(const _ScanResultPair& pair, const NameMap& nameMap, bool* block,
                   std::list<_DlpActionItem>* chosen, bool trace = true);

// Why the output's scan is incomplete, in one line: its reasons joined by "; " (the first three,
// then how many more), each cut to 300 bytes at a character boundary; empty for a complete scan.
std::string IncompleteReasonText(const vndlp::wrapper::CVnOutput& output);

}  // namespace cg

#endif  // CG_POLICY_SCANRESULTINSPECTION_H_
