// dlpagent fingerprint: the sample documents of file-fingerprint rules, registered as the engine's
// configuration of this agent tree (DIR/dlpsdk/conf/fingerprints/). The engine computes the
// fingerprint from the text it extracts itself; only hashes are stored.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Common/VnDetectionStore.h"
#include "platform/Paths.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

constexpr int kDone = 0, kFailed = 1, kUsage = 2;

void FingerprintUsage(FILE* out) {
  std::fprintf(out,
               "usage:\n"
               "  dlpagent fingerprint add NAME FILE...\n"
               "  dlpagent fingerprint list\n"
               "  dlpagent fingerprint remove NAME\n"
               "\n"
               "'add' registers (or replaces) fingerprint NAME from the text of the sample files\n"
               "(any document format the engine reads). File-fingerprint rules name it; a policy\n"
               "loaded afterwards uses it.\n");
}

std::string EngineConfigFolder() {
  std::string root;
  if (const char* env = std::getenv("CG_AGENT_ROOT"); env != nullptr && *env != '\0') {
    root = env;
  } else {
    root = platform::DirName(platform::DirName(platform::HostExecutablePath()));
  }
  return root + "/dlpsdk/conf";
}

}  // namespace

int RunFingerprints(const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    FingerprintUsage(args.empty() ? stderr : stdout);
    return args.empty() ? kUsage : kDone;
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
  if (args[0] == "list" && args.size() == 1) {
    for (const auto& entry : store.ListFingerprints()) std::printf("%s\t%s\n", entry.name.c_str(), entry.summary.c_str());
    return kDone;
  }
  if (args[0] == "remove" && args.size() == 2) {
    if (!store.RemoveFingerprint(args[1], &message)) {
      std::fprintf(stderr, "dlpagent fingerprint: %s\n", message.c_str());
      return kFailed;
    }
    return kDone;
  }
  FingerprintUsage(stderr);
  return kUsage;
}

}  // namespace cg::dlpagent
