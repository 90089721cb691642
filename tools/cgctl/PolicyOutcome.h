// What became of a policy that cgctl pushed. The host never answers command 10001 in its reply;
// it writes the outcome of every push to its policy status file before the call returns, so cgctl
// reads that file and finds its own push by the envelope's SHA-256.
#ifndef CG_TOOLS_CGCTL_POLICYOUTCOME_H_
#define CG_TOOLS_CGCTL_POLICYOUTCOME_H_

#include <string>

namespace cg::cgctl {

struct PolicyOutcome {
  enum class Kind { kLoaded, kRefused, kUnknown } kind = Kind::kUnknown;
  std::string text;  // "loaded NAME", "refused: REASON", or why the outcome is not known
};

// The outcome of pushing `envelope`, from the status file in `stateFolder` (STATE/policy).
PolicyOutcome FindPolicyOutcome(const std::string& envelope, const std::string& stateFolder);

}  // namespace cg::cgctl

#endif  // CG_TOOLS_CGCTL_POLICYOUTCOME_H_
