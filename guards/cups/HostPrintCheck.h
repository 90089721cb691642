// Asks the host about one document with print command 1, as any print hook does: the request
// record in the first buffer, no second buffer, a two-byte reply prefilled so that a call the
// controller left unanswered can be told from a decision.
#ifndef CG_GUARDS_CUPS_HOSTPRINTCHECK_H_
#define CG_GUARDS_CUPS_HOSTPRINTCHECK_H_

#include <string>

#include "rpcclient/cg_rpc_client.h"

namespace cg::cups_guard {

enum class HostAnswer {
  kPass,      // decision 0
  kBlock,     // decision 1 (or any other non-zero decision: nothing unknown prints)
  kNoAnswer,  // the host cannot be reached, the call broke, or the controller wrote no decision
};

struct DocumentCheck {
  HostAnswer answer = HostAnswer::kNoAnswer;
  std::string why;  // for kNoAnswer: what went wrong, for the job's log lines
};

class HostPrintCheck {
 public:
  // `socketPath`: the host's socket; the object UUID is that of session `session`. Calls wait
  // without limit: a confirmation window keeps the call open until the user answers or the
  // window times out.
  HostPrintCheck(const std::string& socketPath, uint32_t session);
  ~HostPrintCheck();
  HostPrintCheck(const HostPrintCheck&) = delete;
  HostPrintCheck& operator=(const HostPrintCheck&) = delete;

  DocumentCheck Check(const std::string& requestJson);

 private:
  cg_rpc_client* client_ = nullptr;
  std::string createError_;
};

}  // namespace cg::cups_guard

#endif  // CG_GUARDS_CUPS_HOSTPRINTCHECK_H_
