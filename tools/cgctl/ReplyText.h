// How cgctl tells what the host answered.
#ifndef CG_TOOLS_CGCTL_REPLYTEXT_H_
#define CG_TOOLS_CGCTL_REPLYTEXT_H_

#include <cstdint>
#include <string>

#include "tools/cgctl/CgctlCall.h"

namespace cg::cgctl {

// The answer of a completed call: "pass" (decision 0), "block" (1), another decision as its
// number, "unanswered" when the reply buffer is still as prefilled, the reply text for a text
// reply (up to its first NUL, without the prefill after it), or "sent" when there is no reply.
// `reply` is the whole buffer after the call, `replyLength` the [out] reply length.
std::string AnswerText(const CgctlCall& call, const std::string& reply, uint32_t replyLength);

// The same as one JSON object: {"procedure", "command", "status", "answer", ...}; for a call that
// did not complete, `result` (a client result: a host status > 0 or a local error < 0) and
// `error` instead of the answer.
std::string AnswerJson(const CgctlCall& call, int result, const std::string& error,
                       const std::string& reply, uint32_t replyLength);

}  // namespace cg::cgctl

#endif  // CG_TOOLS_CGCTL_REPLYTEXT_H_
