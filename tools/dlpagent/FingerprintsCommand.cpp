// dlpagent fingerprint: the sample documents of file-fingerprint rules, registered as the engine's
// configuration of this agent tree (DIR/dlpsdk/conf/fingerprints/). The engine computes the
// fingerprint from the text it extracts itself; only hashes are stored.
#include <cstdio>
#include <string>

#include "Common/VnDetectionStore.h"
#include "tools/dlpagent/CommandGroup.h"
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

// Goes through AgentRoot, so CG_AGENT_ROOT decides which tree's store the three commands open.
std::string EngineConfigFolder() { return AgentRoot() + "/dlpsdk/conf"; }

// add NAME FILE...
int Add(const Invocation& call) {
  vndlp::wrapper::CVnDetectionStore store(EngineConfigFolder());
  // Skips "add" and NAME. The table asks for at least two arguments, so the iterator stays in
  // range and files holds one path or more.
  const std::vector<std::string> files(call.args.begin() + 2, call.args.end());
  std::string message;
  // On failure message carries the reason for stderr; on success it is the line printed below.
  if (!store.AddFingerprint(call.args[1], files, &message)) return call.Failure(message);
  std::printf("%s\n", message.c_str());
  return kDone;
}

int List(const Invocation& call) {
  vndlp::wrapper::CVnDetectionStore store(EngineConfigFolder());
  // call.json picks the output form; RefuseJson has let the option through because list is marked
  // as taking it.
  return PrintStoreEntries(store.ListFingerprints(), call.json);
}

int Remove(const Invocation& call) {
  vndlp::wrapper::CVnDetectionStore store(EngineConfigFolder());
  std::string message;
  // A successful remove prints nothing, so the exit status is the only answer.
  if (!store.RemoveFingerprint(call.args[1], &message)) return call.Failure(message);
  return kDone;
}

}  // namespace

int RunFingerprints(const Args& args) {
  static const CommandGroup group{"fingerprint", &FingerprintUsage, JsonRefusal::kOnlyJsonCommand};
  // kAnyCount is the largest size_t, so add has no upper limit on its sample files. Changing a
  // minimum here means checking the fixed indexes in the handlers.
  const Subcommand commands[] = {
      {"add", 2, kAnyCount, false, &Add},
      {"list", 0, 0, true, &List},
      {"remove", 1, 1, false, &Remove},
  };
  return RunGroup(group, commands, args);
}

}  // namespace cg::dlpagent
