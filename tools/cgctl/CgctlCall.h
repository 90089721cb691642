// What one cgctl invocation sends and how it reads the answer.
#ifndef CG_TOOLS_CGCTL_CGCTLCALL_H_
#define CG_TOOLS_CGCTL_CGCTLCALL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cg::cgctl {

// How the reply buffer is read.
enum class ReplyKind {
  kNone,      // nothing to read: a one-way call, or the policy command (its reply is never written)
  kDecision,  // one decision byte: "pass" (0), "block" (1), "unanswered" (left as prefilled)
  kText,      // the reply text (file dispatch's hit JSON), or "unanswered"
};

// Every byte of the reply buffer starts as this value, so that an untouched reply can be told.
inline constexpr uint8_t kReplyPrefill = 0xA5;
inline constexpr uint32_t kDecisionReplySize = 2;
inline constexpr uint32_t kTextReplySize = 65536;

struct CgctlCall {
  bool oneway = false;  // Command2 (no reply buffer) instead of Command1
  int32_t command = 0;
  std::string first;   // the request JSON, or the policy text
  std::string second;  // the command's second buffer
  uint32_t replySize = 0;
  ReplyKind replyKind = ReplyKind::kNone;
  // Files the host is to read for this call (absolute): cgctl checks that they can be read first,
  // so that a mistyped path is told as such rather than answered for content never scanned.
  std::vector<std::string> namedFiles;
};

struct CgctlOptions {
  std::string socketPath;           // --socket; empty: $CG_SOCKET, else the tree's runtime folder
  std::string objectUuid;           // --object-uuid; empty: from the session
  std::optional<uint32_t> session;  // --session; empty: the caller's own session
  bool jsonOutput = false;          // --json (or its older spelling --json-output)
  int timeoutMs = 0;                // --timeout; 0: wait without limit
  bool help = false;                // -h, --help: print the usage, call nothing
  bool explain = false;  // --explain: print the explanation of the incident the call left
  bool version = false;  // --version: print the version, call nothing
  // Set when ParseCommandLine failed because a file it reads (policy, --request-file,
  // --second-file) cannot be read, not because of the command line itself.
  bool fileError = false;
  CgctlCall call;
};

}  // namespace cg::cgctl

#endif  // CG_TOOLS_CGCTL_CGCTLCALL_H_
