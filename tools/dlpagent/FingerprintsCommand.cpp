// dlpagent fingerprint: the sample documents of file-fingerprint rules, registered as the engine's
// configuration of this agent tree (DIR/dlpsdk/conf/fingerprints/). The engine computes the
// fingerprint from the text it extracts itself; only hashes are stored.
#include <cstdio>
#include <string>

#include "Common/VnDetectionStore.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"
#include "tools/dlpagent/StoreListing.h"

namespace cg::dlpagent {
namespace {

void FingerprintUsage(FILE* out) {
  std::fprintf(out,
               "usage:\n"
               "  dlpagent fingerprint add NAME FILE...\n"
               "  dlpagent fingerprint list [--json]\n"
               "  dlpagent fingerprint remove NAME\n"
               "\n"
               "'add' registers (or replaces) fingerprint NAME from the text of the sample files\n"
               "(any document format the engine reads). File-fingerprint rules name it; a policy\n"
               "loaded afterwards uses it.\n");
}

std::string EngineConfigFolder() { return AgentRoot() + "/dlpsdk/conf"; }

}  // namespace

int RunFingerprints(const Args& argsIn) {
  Args args = argsIn;
  if (WantsHelp(args)) {
    FingerprintUsage(stdout);
    return kDone;
  }
  const bool json = TakeJsonOption(&args);
  if (args.empty()) return UsageError("fingerprint", "no command given");
  if (json && !(args[0] == "list" && args.size() == 1)) {
    return UsageError("fingerprint", "only list takes --json");
  }
  vndlp::wrapper::CVnDetectionStore store(EngineConfigFolder());
  std::string message;
  if (args[0] == "add" && args.size() >= 3) {
    const std::vector<std::string> files(args.begin() + 2, args.end());
    if (!store.AddFingerprint(args[1], files, &message)) {
      std::fprintf(stderr, "dlpagent fingerprint: %s\n", message.c_str());
      return kFailed;
    }
    std::printf("%s\n", message.c_str());
    return kDone;
  }
  if (args[0] == "list" && args.size() == 1) return PrintStoreEntries(store.ListFingerprints(), json);
  if (args[0] == "remove" && args.size() == 2) {
    if (!store.RemoveFingerprint(args[1], &message)) {
      std::fprintf(stderr, "dlpagent fingerprint: %s\n", message.c_str());
      return kFailed;
    }
    return kDone;
  }
  return UsageError("fingerprint", "unknown command or wrong arguments: " + Joined(args));
}

}  // namespace cg::dlpagent
