// Scanning files on this machine with a policy, without the host: what `dlpagent scan` is built
// on. A policy is compiled once and shared by every scanning thread; each file is scanned as a
// root file (documents and archives read as the engine reads them, encrypted parts noted, never a
// password asked) and its verdict is told the way the controllers decide: the matched rules'
// actions through the name map, the strongest winning.
#ifndef CG_TOOLS_DLPAGENT_OFFLINESCAN_H_
#define CG_TOOLS_DLPAGENT_OFFLINESCAN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "policy/PolicyEngine.h"
#include "policystate/RuleActions.h"

namespace cg::dlpagent {

struct ScanPolicy {
  std::string source;     // where it came from, for messages
  bool envelope = false;  // an envelope (actions and name map) rather than a content policy alone
  std::unique_ptr<CPolicyEngine> engine;
  NameMap names;
  RuleActionList actions;
};

// Compiles `text`: a policy envelope (with "json", "namemap", "act") or a content policy. On
// failure answers false with *error naming the fault.
bool LoadScanPolicy(const std::string& text, const std::string& source,
                    const std::string& configFolder, ScanPolicy* out, std::string* error);

struct FileVerdict {
  std::string path;
  uint64_t bytes = 0;
  bool error = false;
  std::string errorText;
  bool hit = false;
  // "pass", "audit", "warn", "confirm", "block"; "hit" for a hit under a content policy alone
  // (it has no actions); "error".
  std::string decision;
  std::string reason;                // why the decision won ("block beats warn")
  std::vector<std::string> targets;  // targets that hit, in policy order
  std::vector<std::string> rules;    // matched rules, by the administrator's names when mapped
  std::string explanation;           // the engine's JSON text, when asked
};

// Scans the file at `path` (its size `bytes`) on the calling thread. `channel` names the channel
// property of the input (empty: none, so only targets without a channel condition can hit).
// Thread-safe for one `policy` shared by many threads.
FileVerdict ScanFile(const ScanPolicy& policy, const std::string& path, uint64_t bytes,
                     const std::string& channel, bool explain);

// True when the two verdicts differ in decision or matched rules.
bool VerdictsDiffer(const FileVerdict& a, const FileVerdict& b);

}  // namespace cg::dlpagent

#endif  // CG_TOOLS_DLPAGENT_OFFLINESCAN_H_
