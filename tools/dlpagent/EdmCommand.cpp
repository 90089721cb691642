// dlpagent edm: the protected record sets of exact-data-match rules, registered as the engine's
// configuration of this agent tree (DIR/dlpsdk/conf/edm/). Only salted hashes of the cells are
// stored; the salt is made once per installation (mode 0600).
#include <cstdio>
#include <string>
#include <vector>

#include "Common/VnDetectionStore.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"
#include "tools/dlpagent/StoreListing.h"

namespace cg::dlpagent {
namespace {

void EdmUsage(FILE* out) {
  std::fprintf(out,
               "usage:\n"
               "  dlpagent edm add NAME FILE.csv [--columns COL[,COL...]]\n"
               "  dlpagent edm list [--json]\n"
               "  dlpagent edm remove NAME\n"
               "\n"
               "'add' registers (or replaces) record set NAME from a CSV file whose first row names\n"
               "the columns. --columns picks the protected columns by name or 1-based number (all\n"
               "when left out). Only salted hashes of the values are stored.\n");
}

std::string EngineConfigFolder() { return AgentRoot() + "/dlpsdk/conf"; }

std::vector<std::string> SplitColumns(const std::string& text) {
  std::vector<std::string> columns;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) columns.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return columns;
}

}  // namespace

int RunEdm(const Args& argsIn) {
  Args args = argsIn;
  if (WantsHelp(args)) {
    EdmUsage(stdout);
    return kDone;
  }
  const bool json = TakeJsonOption(&args);
  if (args.empty()) return UsageError("edm", "no command given");
  if (json && !(args[0] == "list" && args.size() == 1)) {
    return UsageError("edm", "only list takes --json");
  }
  vndlp::wrapper::CVnDetectionStore store(EngineConfigFolder());
  std::string message;
  if (args[0] == "add" && (args.size() == 3 || (args.size() == 5 && args[3] == "--columns"))) {
    const std::vector<std::string> columns = args.size() == 5 ? SplitColumns(args[4]) : std::vector<std::string>();
    if (args.size() == 5 && columns.empty()) {
      return UsageError("edm", "--columns takes a comma-separated list of columns");
    }
    if (!store.AddRecordSet(args[1], args[2], columns, &message)) {
      std::fprintf(stderr, "dlpagent edm: %s\n", message.c_str());
      return kFailed;
    }
    std::printf("%s\n", message.c_str());
    return kDone;
  }
  if (args[0] == "list" && args.size() == 1) return PrintStoreEntries(store.ListRecordSets(), json);
  if (args[0] == "remove" && args.size() == 2) {
    if (!store.RemoveRecordSet(args[1], &message)) {
      std::fprintf(stderr, "dlpagent edm: %s\n", message.c_str());
      return kFailed;
    }
    return kDone;
  }
  return UsageError("edm", "unknown command or wrong arguments: " + Joined(args));
}

}  // namespace cg::dlpagent
