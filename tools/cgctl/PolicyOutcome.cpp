/*
 * Tells what became of a pushed policy by comparing the SHA-256 of its bytes with the loaded and
 * refused records in the host's status file.
 */
#include "tools/cgctl/PolicyOutcome.h"

#include "policystate/PolicyState.h"
#include "support/TextEncoding.h"

namespace cg::cgctl {

PolicyOutcome FindPolicyOutcome(const std::string& envelope, const std::string& stateFolder) {
  using Kind = PolicyOutcome::Kind;
  // Answered without reading the status file.
  if (envelope.empty()) return {Kind::kRefused, "refused: the policy is empty"};
  const PolicyStateFiles files(stateFolder);
  const Result<PolicyStatus> read = files.ReadStatus();
  if (!read.ok()) {
    // A missing file needs no further detail; other read errors add their message.
    const bool missing = read.status().code() == StatusCode::kNotFound;
    return {Kind::kUnknown, "the host recorded no outcome in " + files.StatusPath() +
                                (missing ? std::string() : ": " + read.status().message())};
  }
  const PolicyStatus& status = read.value();
  const std::string sha256 = Sha256OfBuffer(envelope.data(), envelope.size());
  const bool loaded = status.inForce && status.inForce->sha256 == sha256;
  const bool refused = status.lastRefused && status.lastRefused->sha256 == sha256;
  // The same envelope both loaded and refused (pushed twice, the engine configuration gone in
  // between): the later outcome counts.
  if (loaded && (!refused || status.inForce->loadedAt >= status.lastRefused->at)) {
    // The name is used only when the record has its engine flag set.
    const std::string name = status.inForce->engine ? status.inForce->name : "(no content policy)";
    return {Kind::kLoaded, "loaded " + name};
  }
  if (refused) return {Kind::kRefused, "refused: " + status.lastRefused->reason};
  return {Kind::kUnknown,
          "the host's status file does not name this policy (another push came "
          "after it?)"};
}

}  // namespace cg::cgctl
