// What the host keeps about its policy in the state folder (STATE/policy/), so that a restart
// enforces what was in force and an administrator can see what happened to a push:
//
//   policy.json   the last envelope that loaded, with when it was pushed and its SHA-256, written
//                 atomically, mode 0600 (it is the administrator's policy; only the host reads it)
//   status.json   the policy in force (name, version, SHA-256, loaded at, pushed or restored) and
//                 the last refused push with its reason; mode 0644, for `dlpagent policy status`
//                 and `cgctl policy`, which read it after their push returns
//
// Both are JSON objects (docs/wire-format.md). The reader bounds and checks what it reads: a
// damaged file is refused with a reason, never half used.
#ifndef CG_POLICYSTATE_POLICYSTATE_H_
#define CG_POLICYSTATE_POLICYSTATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Status.h"

namespace cg {

inline constexpr const char* kPolicySourcePushed = "pushed";
inline constexpr const char* kPolicySourceRestored = "restored";

struct PolicyInForce {
  std::string name;      // the content policy's "name"; empty when the policy was cleared
  int64_t version = 0;   // the content policy's "version"; 0 when cleared
  std::string sha256;    // of the whole envelope
  std::string loadedAt;  // UTC, ISO 8601
  std::string pushedAt;  // when the envelope came in (a restored policy keeps its push time)
  std::string source;    // kPolicySourcePushed or kPolicySourceRestored
  bool engine = false;   // false: the policy was cleared (no content policy)
};

struct RefusedPolicy {
  std::string sha256;  // of what was refused
  std::string at;      // UTC, ISO 8601
  std::string reason;
  std::string source;  // kPolicySourcePushed, or "stored" for a damaged stored policy
};

struct PolicyStatus {
  std::optional<PolicyInForce> inForce;
  std::optional<RefusedPolicy> lastRefused;
};

// The envelope kept for the next start.
struct StoredPolicy {
  std::string envelope;
  std::string pushedAt;
  std::string sha256;
};

// The files of one state folder. The folder is made (0755) on the first write.
class PolicyStateFiles {
 public:
  explicit PolicyStateFiles(std::string folder);

  const std::string& folder() const { return m_folder; }
  std::string StatusPath() const;
  std::string StoredPolicyPath() const;

  // Ok, or an I/O error saying why the folder or the file cannot be written.
  Status WriteStatus(const PolicyStatus& status) const;
  Status Store(const StoredPolicy& policy) const;

  // The file's contents; not found when the file is missing, an I/O error when it cannot be
  // read, corrupt (with the reason) when it is damaged.
  Result<PolicyStatus> ReadStatus() const;
  Result<StoredPolicy> ReadStored() const;

 private:
  Status MakeFolder() const;
  std::string m_folder;
};

// The status as the file holds it, and back (corrupt, with the reason, when `text` is not a
// status).
std::string EncodePolicyStatus(const PolicyStatus& status);
Result<PolicyStatus> DecodePolicyStatus(std::string_view text);

// The content policy's name and version, read from its envelope (empty and 0 when it has none).
void DescribeEnvelope(std::string_view envelope, std::string* name, int64_t* version);

// The current time, UTC, as "2026-12-25T17:04:05Z".
std::string UtcNow();

}  // namespace cg

#endif  // CG_POLICYSTATE_POLICYSTATE_H_
