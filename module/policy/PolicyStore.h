// PolicyStore: what command 10001 delivered, in the form the controllers use: the content engine
// (CPolicyEngine), the rule-action list and the name map. Each is held by shared reference; a
// controller takes copies for one command, so a reload replaces the store's content as a whole
// while running scans finish with what they took.
#ifndef CG_POLICY_POLICYSTORE_H_
#define CG_POLICY_POLICYSTORE_H_

#include <memory>
#include <mutex>
#include <string>

#include "base/Status.h"
#include "policy/PolicyEngine.h"
#include "policystate/RuleActions.h"

namespace cg {

class PolicyStore {
 public:
  PolicyStore() = default;
  PolicyStore(const PolicyStore&) = delete;
  PolicyStore& operator=(const PolicyStore&) = delete;

  // Loads the policy envelope `policyText` with the engine configuration folder `configFolder`
  // (ending with a separator). When "vndlp.conf" is missing there, EngineConfAid.so (beside the
  // "conf" folder) prepares it first. Answers ok when the store was replaced; an error leaves it
  // as it was, and its message says why: the configuration could not be prepared (unavailable),
  // the folder lacks its final separator, the envelope does not parse or lacks a member, or the
  // content policy does not compile (invalid argument; a working policy is never replaced by a
  // broken one).
  // A complete envelope whose content policy has 60 characters or fewer loads without an engine:
  // that is how the agent clears the policy. Thread-safe; the engine is compiled outside the lock.
  Status Load(const std::string& policyText, vndlp::wrapper::PFuncScanAfter scanAfter,
              vndlp::wrapper::PFuncScanCompleted scanCompleted, const std::string& configFolder);

  // A copy of the engine reference (empty when no engine is loaded). Thread-safe.
  std::shared_ptr<CPolicyEngine> GetEngine() const;
  // Copies of the name-map and rule-action references, taken together. Thread-safe.
  void GetActionsAndNames(std::shared_ptr<const NameMap>* nameMap,
                          std::shared_ptr<const RuleActionList>* ruleActions) const;

 private:
  mutable std::mutex m_lock;
  std::shared_ptr<CPolicyEngine> m_pEngine;
  std::shared_ptr<const NameMap> m_pNameMap;
  std::shared_ptr<const RuleActionList> m_pRuleActions;
};

}  // namespace cg

#endif  // CG_POLICY_POLICYSTORE_H_
