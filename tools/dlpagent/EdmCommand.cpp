// dlpagent edm: the protected record sets of exact-data-match rules, registered as the engine's
// configuration of this agent tree (DIR/dlpsdk/conf/edm/). Only salted hashes of the cells are
// stored; the salt is made once per installation (mode 0600).
#include <cstdio>
#include <string>
#include <vector>

#include "Common/VnDetectionStore.h"
#include "tools/dlpagent/CommandGroup.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"
#include "tools/dlpagent/StoreListing.h"

namespace cg::dlpagent {
namespace {

void EdmUsage(FILE* out) {
  std::fprintf(
      out,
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

// Empty pieces are dropped and spaces are kept. For "ssn,,3" the commas at 3 and 4 give "ssn" and
// nothing, then the end at 6 stands in for a comma and gives "3"; start becomes 7 and the loop
// ends.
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

// add NAME FILE [--columns LIST]
int Add(const Invocation& call) {
  const Args& args = call.args;
  // Sizes include the command's name: 3 is NAME and FILE alone, 5 adds --columns and its list. The
  // table's range of 2 to 4 arguments also lets a size of 4 through, so it is refused here.
  if (args.size() == 4 || (args.size() == 5 && args[3] != "--columns")) {
    return call.WrongArguments();
  }
  const std::vector<std::string> columns =
      args.size() == 5 ? SplitColumns(args[4]) : std::vector<std::string>();
  // A list such as "," splits to nothing. Passed on, it would look the same as no --columns at
  // all, which the help describes as all columns.
  if (args.size() == 5 && columns.empty()) {
    return call.UsageError("--columns takes a comma-separated list of columns");
  }
  vndlp::wrapper::CVnDetectionStore store(EngineConfigFolder());
  std::string message;
  // The store fills message either way: the reason on failure, the text for stdout on success.
  if (!store.AddRecordSet(args[1], args[2], columns, &message)) return call.Failure(message);
  std::printf("%s\n", message.c_str());
  return kDone;
}

int List(const Invocation& call) {
  vndlp::wrapper::CVnDetectionStore store(EngineConfigFolder());
  return PrintStoreEntries(store.ListRecordSets(), call.json);
}

int Remove(const Invocation& call) {
  vndlp::wrapper::CVnDetectionStore store(EngineConfigFolder());
  std::string message;
  // The table demands exactly one argument, so args[1] exists.
  if (!store.RemoveRecordSet(call.args[1], &message)) return call.Failure(message);
  return kDone;
}

}  // namespace

int RunEdm(const Args& args) {
  static const CommandGroup group{"edm", &EdmUsage, JsonRefusal::kOnlyJsonCommand};
  // The counts leave out the command's name, and the handlers index call.args relying on them.
  const Subcommand commands[] = {
      {"add", 2, 4, false, &Add},
      {"list", 0, 0, true, &List},
      {"remove", 1, 1, false, &Remove},
  };
  return RunGroup(group, commands, args);
}

}  // namespace cg::dlpagent
