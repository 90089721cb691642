// dlpagent policy: what the host made of the agent's policy pushes.
//
//   dlpagent policy status [--json]
//
// Reads the host's policy status file (STATE/policy/status.json): the policy in force (name,
// version, SHA-256, when it was loaded, when it was pushed, whether it was pushed or restored at
// start) and the last push the host refused, with its reason.
#include <cstdio>
#include <string>

#include "platform/Config.h"
#include "platform/Paths.h"
#include "policystate/PolicyState.h"
#include "tools/dlpagent/CommandGroup.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

constexpr const char* kGroup = "policy";

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: dlpagent policy status [--json]\n"
               "Shows the policy the host enforces and the last push it refused:\n"
               "  --json  print the status as one JSON object\n");
}

int Status(bool json) {
  AgentRoot();  // sets $CG_AGENT_ROOT for the platform layer's folders
  const PolicyStateFiles files(platform::JoinPath(platform::Config().stateDir, "policy"));
  PolicyStatus status;
  if (Result<PolicyStatus> read = files.ReadStatus(); read.ok()) {
    status = std::move(read).value();
  } else if (read.status().code() != StatusCode::kNotFound) {
    return Failure(kGroup, read.status().message());
  }
  // else the host writes the file at start; none means it has not run from this tree yet.
  if (json) {
    JsonOut out;
    out.Raw(EncodePolicyStatus(status));
    return out.Print();
  }
  if (!status.inForce) {
    std::printf("policy in force: none\n");
  } else {
    const PolicyInForce& p = *status.inForce;
    if (p.engine) {
      std::printf("policy in force: %s (version %lld)\n", p.name.c_str(),
                  static_cast<long long>(p.version));
    } else {
      std::printf("policy in force: none (cleared by a push without a content policy)\n");
    }
    std::printf("  sha256:    %s\n  loaded at: %s\n  pushed at: %s\n  source:    %s\n",
                p.sha256.c_str(), p.loadedAt.c_str(), p.pushedAt.c_str(), p.source.c_str());
  }
  if (!status.lastRefused) {
    std::printf("last refused push: none\n");
  } else {
    const RefusedPolicy& r = *status.lastRefused;
    std::printf("last refused push: %s (%s)\n  sha256:    %s\n  reason:    %s\n", r.at.c_str(),
                r.source.c_str(), r.sha256.empty() ? "-" : r.sha256.c_str(), r.reason.c_str());
  }
  return kDone;
}

}  // namespace

int RunPolicy(const Args& args) {
  static const CommandGroup group{kGroup, &Usage};
  const Subcommand commands[] = {
      {"status", 0, 0, true, [](const Invocation& call) { return Status(call.json); }},
  };
  return RunGroup(group, commands, args);
}

}  // namespace cg::dlpagent
