// PolicyStore: the loaded policy shared by the controllers. A reload replaces the store's content
// as a whole; a running scan keeps what it took.
#ifndef CG_POLICY_POLICYSTORE_H_
#define CG_POLICY_POLICYSTORE_H_

#include <mutex>
#include <string>

namespace cg {

class PolicyStore {
 public:
  PolicyStore() = default;
  PolicyStore(const PolicyStore&) = delete;
  PolicyStore& operator=(const PolicyStore&) = delete;

  // Loads `policyText` (the policy envelope JSON) with the engine configuration folder
  // `configFolder`. Answers true when the new policy is in force; on false the policy in force
  // stays as it was. Thread-safe.
  bool Load(const std::string& policyText, const std::string& configFolder);

  // True once a policy has been loaded.
  bool HasPolicy() const;

 private:
  mutable std::mutex mutex_;
  bool loaded_ = false;
};

}  // namespace cg

#endif  // CG_POLICY_POLICYSTORE_H_
