// How cgctl tells what the host answered.
#ifndef CG_TOOLS_CGCTL_REPLYTEXT_H_
#define CG_TOOLS_CGCTL_REPLYTEXT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cgctl/CgctlCall.h"

namespace cg::cgctl {

// The answer of a completed call: "pass" (decision 0), "block" (1), another decision as its
// number, "unanswered" when the reply buffer is still as prefilled, the reply text for a text
// reply (up to its first NUL, without the prefill after it), or "sent" when there is no reply.
// `reply` is the whole buffer after the call, `replyLength` the [out] reply length.
std::string AnswerText(const CgctlCall& call, const std::string& reply, uint32_t replyLength);

// The exit statuses of cgctl: the answer of a completed call, or why there is none.
enum CgctlExit : int {
  kExitPass = 0,           // decision 0; also "sent" (no answer to wait for)
  kExitBlock = 1,          // decision 1, or a dispatch reply that carries a hit
  kExitFileError = 1,      // a file the command names cannot be read (nothing was sent)
  kExitPolicyRefused = 1,  // policy: the host refused the policy and keeps the one in force
  kExitOtherDecision = 2,  // a decision byte other than 0 and 1
  kExitUnanswered = 3,     // the reply is as it was prefilled
  kExitUsage = 4,          // the command line is wrong
  kExitUnreachable = 5,    // the host cannot be reached at the socket
  kExitRefused = 6,        // the host refused the call with an RPC status
  kExitCallFailed = 7,     // the call failed on the way (timeout, connection lost, bad reply)
};

// The exit status of a completed call's answer (kExitPass to kExitUnanswered).
int AnswerExitStatus(const CgctlCall& call, const std::string& reply, uint32_t replyLength);

// The same as one JSON object: {"procedure", "command", "status", "answer", ...}; for a call that
// did not complete, `result` (a client result: a host status > 0 or a local error < 0) and
// `error` instead of the answer. A completed call with a reply also carries "scanned": true when
// it was answered and `notScanned` holds nothing, else false with "reason": `notScanned` when the
// host logged one.
std::string AnswerJson(const CgctlCall& call, int result, const std::string& error,
                       const std::string& reply, uint32_t replyLength,
                       const std::optional<std::string>& notScanned = std::nullopt);

}  // namespace cg::cgctl

#endif  // CG_TOOLS_CGCTL_REPLYTEXT_H_
