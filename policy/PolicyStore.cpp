#include "policy/PolicyStore.h"

namespace cg {

bool PolicyStore::Load(const std::string& policyText, const std::string& configFolder) {
  // No content engine is linked into the module yet: nothing can be compiled, so nothing
  // replaces the policy in force.
  (void)policyText;
  (void)configFolder;
  return false;
}

bool PolicyStore::HasPolicy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaded_;
}

}  // namespace cg
