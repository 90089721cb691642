// dlpagent: the agent-side administration of a ChannelGuard agent tree. The tree is the folder
// above this executable (DIR/bin/..), or $CG_AGENT_ROOT.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/dlpagent/Commands.h"

namespace {

struct Group {
  const char* name;
  int (*run)(const cg::dlpagent::Args&);
  const char* summary;
};

// Every command group, in the order the help lists them.
constexpr Group kGroups[] = {
    {"section", &cg::dlpagent::RunSections, "publish the agent's switch and settings sections"},
    {"switch", &cg::dlpagent::RunSwitch, "sub-channel switches and the archive password prompt"},
    {"settings", &cg::dlpagent::RunSettings, "big-file, scan time, incident-log and severity settings"},
    {"grant", &cg::dlpagent::RunGrants, "release files for a user: add, list, revoke"},
    {"incidents", &cg::dlpagent::RunIncidents, "the incident spool: list, show ID, purge"},
    {"popup", &cg::dlpagent::RunPopups, "scripted answers for confirmation and password windows"},
    {"fingerprint", &cg::dlpagent::RunFingerprints, "sample documents of file-fingerprint rules"},
    {"edm", &cg::dlpagent::RunEdm, "protected records of exact-data-match rules"},
    {"notifier", &cg::dlpagent::RunNotifier, "show the agent's windows in this session (run as the user)"},
};

void Usage(FILE* out) {
  std::fprintf(out, "usage: dlpagent GROUP COMMAND [ARGS...]\n\ngroups:\n");
  for (const auto& g : kGroups) std::fprintf(out, "  %-12s %s\n", g.name, g.summary);
  std::fprintf(out, "\n'dlpagent GROUP --help' describes a group's commands.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const auto& g : kGroups) {
    if (std::strcmp(argv[1], g.name) == 0) {
      return g.run(cg::dlpagent::Args(argv + 2, argv + argc));
    }
  }
  std::fprintf(stderr, "dlpagent: unknown group '%s'\n", argv[1]);
  Usage(stderr);
  return 2;
}
