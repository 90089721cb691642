// Who may change the policy (command 10001): the host's own account, root, and the accounts and
// groups that the common configuration's "[dlp] policy_writers" names. Every other account may
// still send the hooks' commands; a push of theirs is refused before anything reads it.
#ifndef CG_HOST_POLICYWRITERS_H_
#define CG_HOST_POLICYWRITERS_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/CallerIdentity.h"

namespace cg::host {

// Whether `caller` may push a policy, given the "policy_writers" text `writers`: entries separated
// by commas, each an account name or number, or "%" and a group name or number (members of the
// group, by their primary or supplementary groups). Unknown names match nobody. `hostUid` is the
// host's own account.
bool MayChangePolicy(const platform::CallerIdentity& caller, std::string_view writers,
                     uid_t hostUid);

// "uid=1001 (alice), pid=4242" for log lines.
std::string DescribeCaller(const platform::CallerIdentity& caller);

}  // namespace cg::host

#endif  // CG_HOST_POLICYWRITERS_H_
