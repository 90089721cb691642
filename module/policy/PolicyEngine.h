// CPolicyEngine: one loaded content policy, the engine compiled from it and its policy builder.
// Always held through a shared reference: the store keeps one and every scanning command keeps its
// own, so a reload never frees an engine under a running scan.
#ifndef CG_POLICY_POLICYENGINE_H_
#define CG_POLICY_POLICYENGINE_H_

#include <memory>
#include <string>

#include "Common/VnDLP.h"

namespace cg {

class CPolicyEngine {
 public:
  // Compiles `contentPolicy` with the engine configuration folder and installs the hooks (the
  // default scan-after hook when `scanAfter` is null); the hooks' user value is the engine.
  CPolicyEngine(const std::string& contentPolicy, const std::string& configFolder,
                vndlp::wrapper::PFuncScanAfter scanAfter,
                vndlp::wrapper::PFuncScanCompleted scanCompleted);
  CPolicyEngine(const CPolicyEngine&) = delete;
  CPolicyEngine& operator=(const CPolicyEngine&) = delete;

  // False when the policy did not compile; Error() then names the fault.
  bool IsValid() const { return m_pEngine->IsValid(); }
  const std::string& Error() const { return m_pEngine->GetError(); }

  vndlp::policyengine::CVnPolicyBuilder* Builder() const { return m_pBuilder; }
  vndlp::wrapper::CVnDLP* Engine() const { return m_pEngine.get(); }

 private:
  vndlp::policyengine::CVnPolicyBuilder* m_pBuilder = nullptr;
  std::unique_ptr<vndlp::wrapper::CVnDLP> m_pEngine;
};

// The store's hooks: the default scan-after hook, which lets a tree whose channel condition
// failed, or whose file-type rule already matched, skip its content rules; and the scan-completed
// hook, which prints the result trees through the engine's diagnostic.
int DefaultScanAfterHook(int iNode, vndlp::policyengine::CVnPolicyBuilder* pBuilder,
                         vndlp::wrapper::CVnExtractorTree& extractorTree,
                         vndlp::contentextractor::CVnContentExtractor* pExtractor, int iLevel,
                         vndlp::wrapper::CVnContentTree& contentTree,
                         vndlp::wrapper::CVnResultTrees& resultTrees, int iTree, int& iMatched,
                         vndlp::common::CVnBase*& pObject,
                         vndlp::contentextractor::CVnContentExtractor*& pChildExtractor,
                         void* pUser);
int ScanCompletedHook(int iResult, vndlp::wrapper::CVnInput* pInput,
                      vndlp::wrapper::CVnOutput* pOutput, void* pUser);

// The engine's own warnings and errors (its compiler, recognizer, limits, file loader) go to the
// module's log as "[dlp][channelguard][engine] " + message: warnings at 30, errors at 35. Bound at
// attach; unbound at detach, before the module's code goes.
void BindEngineLog();
void UnbindEngineLog();

}  // namespace cg

#endif  // CG_POLICY_POLICYENGINE_H_
