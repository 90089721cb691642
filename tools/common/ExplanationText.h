// The engine's explanation of a scan (a JSON text, docs/explanations.md) as lines a person reads:
// per object the targets that hit or nearly did, each rule with its matches, the near misses and
// what could not be read. Shared by `dlpagent scan --explain`, `dlpagent incidents explain` and
// `cgctl --explain`.
#ifndef CG_TOOLS_COMMON_EXPLANATIONTEXT_H_
#define CG_TOOLS_COMMON_EXPLANATIONTEXT_H_

#include <string>

namespace cg {

// The lines of `explanationJson`, each starting with `indent` and ending with "\n". A text that
// is not an explanation gives one line saying so.
std::string ExplanationText(const std::string& explanationJson, const std::string& indent);

}  // namespace cg

#endif  // CG_TOOLS_COMMON_EXPLANATIONTEXT_H_
