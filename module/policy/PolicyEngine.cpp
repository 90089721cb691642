/*
 * Builds the engine for one content policy, installs its scan hooks and routes its messages to the
 * module's log. During a scan, DefaultScanAfterHook looks at the results of one policy tree and
 * hands the step to either the engine's standard or its alternate routine. That hook reaches the
 * engine through its user pointer, so the pointer must be the CVnDLP, as the constructor registers
 * it.
 */
#include "policy/PolicyEngine.h"

#include <string>

#include "support/Log.h"

namespace cg {

using vndlp::policyengine::CVnRule;
using vndlp::policyengine::MATCH_RULE_FILE_TYPE;
using vndlp::wrapper::CVnDLP;

CPolicyEngine::CPolicyEngine(const std::string& contentPolicy, const std::string& configFolder,
                             vndlp::wrapper::PFuncScanAfter scanAfter,
                             vndlp::wrapper::PFuncScanCompleted scanCompleted)
    : m_pEngine(std::make_unique<CVnDLP>(contentPolicy, configFolder, false)) {
  m_pEngine->SetScanAfter(scanAfter != nullptr ? scanAfter : &DefaultScanAfterHook,
                          m_pEngine.get());
  m_pEngine->SetScanCompleted(scanCompleted, m_pEngine.get());
  m_pBuilder = m_pEngine->GetPolicyBuilder();
}

int DefaultScanAfterHook(int iNode, vndlp::policyengine::CVnPolicyBuilder* pBuilder,
                         vndlp::wrapper::CVnExtractorTree& extractorTree,
                         vndlp::contentextractor::CVnContentExtractor* pExtractor, int iLevel,
                         vndlp::wrapper::CVnContentTree& contentTree,
                         vndlp::wrapper::CVnResultTrees& resultTrees, int iTree, int& iMatched,
                         vndlp::common::CVnBase*& pObject,
                         vndlp::contentextractor::CVnContentExtractor*& pChildExtractor,
                         void* pUser) {
  auto* engine = static_cast<CVnDLP*>(pUser);
  if (engine == nullptr || pBuilder == nullptr || iTree < 0 ||
      size_t(iTree) >= resultTrees.size()) {
    return -1;
  }
  const auto& policyTree = pBuilder->GetPolicyTree();
  auto& tree = resultTrees[size_t(iTree)];
  auto standard = [&] {
    return engine->ScanAfterStandard(iNode, policyTree, extractorTree, pExtractor, iLevel,
                                     contentTree, tree, iMatched, pObject, pChildExtractor);
  };
  const auto* first = tree.Empty() ? nullptr : tree[0];
  if (first != nullptr && first->GetState() == 3) return standard();

  // A node without a result reads as state 0, which for a channel variable is the state that
  // selects the alternate routine.
  auto stateAt = [&](int index) {
    const auto* result = tree[index];
    return result != nullptr ? result->GetState() : 0;
  };
  bool channelSeen = false, typeRuleSeen = false;
  int channelState = 0, typeRuleState = 0;
  // Results are looked up by policy-node index, so both trees must number their nodes alike. The
  // loop ends at the first file-type rule: channel variables after it are not seen, and of several
  // before it the last one decides.
  const auto& policyNodes = policyTree.GetNodeList();
  for (size_t i = 0; i < policyNodes.size(); ++i) {
    const auto* variable = policyNodes[i].m_value;
    if (variable == nullptr) continue;
    if (variable->GetName().find("channel") != std::string::npos) {
      channelSeen = true;
      channelState = stateAt(int(i));
    }
    const auto* rule = dynamic_cast<const CVnRule*>(variable);
    if (rule != nullptr && rule->GetRuleType() == MATCH_RULE_FILE_TYPE) {
      typeRuleSeen = true;
      typeRuleState = stateAt(int(i));
      break;
    }
  }
  // A channel at state 1 with a file-type rule at state 1 takes the alternate routine; with the
  // rule at state 0 the standard one runs. A result of -1 is passed through, any other becomes 13.
  if ((channelSeen && channelState == 0) || (typeRuleSeen && typeRuleState == 1)) {
    int r = engine->ScanAfterAlternate(iNode, policyTree, extractorTree, pExtractor, iLevel,
                                       contentTree, tree, iMatched, pObject, pChildExtractor);
    return r == -1 ? -1 : 13;
  }
  return standard();
}

namespace {

void ForwardEngineLine(int iSeverity, const char* pMessage, size_t uLength, void* pUser) {
  (void)pUser;
  // The text is built from pointer and length, so the message needs no terminating zero.
  LogLine(iSeverity == vndlp::wrapper::kLogSeverityError ? kLogFailure : kLogRoutine,
          "[dlp][channelguard][engine] " + std::string(pMessage, uLength));
}

}  // namespace

void BindEngineLog() { vndlp::wrapper::SetLogSink(&ForwardEngineLine, nullptr); }
void UnbindEngineLog() { vndlp::wrapper::SetLogSink(nullptr, nullptr); }

int ScanCompletedHook(int iResult, vndlp::wrapper::CVnInput* pInput,
                      vndlp::wrapper::CVnOutput* pOutput, void* pUser) {
  (void)iResult;
  (void)pInput;
  (void)pUser;
  // A null output only skips the printing; the hook answers 0 whatever iResult says.
  if (pOutput != nullptr) pOutput->GetResultTrees().PrintResultTrees(pOutput->GetPolicyTree(), -1);
  return 0;
}

}  // namespace cg
