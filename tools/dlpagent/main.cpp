// dlpagent: the agent-side administration of a ChannelGuard agent tree. The tree is the folder
// above this executable (DIR/bin/..), or $CG_AGENT_ROOT.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace {

// One row of the dispatch table: main matches the first argument against name, and what run
// returns becomes the exit status of the process.
struct Group {
  const char* name;
  int (*run)(const cg::dlpagent::Args&);
  const char* summary;
};

// Every command group, in the order the help lists them.
constexpr Group kGroups[] = {
    {"section", &cg::dlpagent::RunSections, "publish the agent's switch and settings sections"},
    {"switch", &cg::dlpagent::RunSwitch, "sub-channel switches and the archive password prompt"},
    {"settings", &cg::dlpagent::RunSettings,
     "big-file, scan time, incident-log and severity settings"},
    {"grant", &cg::dlpagent::RunGrants, "release files for a user: add, list, revoke"},
    {"incidents", &cg::dlpagent::RunIncidents, "the incident spool: list, show ID, purge"},
    {"popup", &cg::dlpagent::RunPopups, "scripted answers for confirmation and password windows"},
    {"fingerprint", &cg::dlpagent::RunFingerprints, "sample documents of file-fingerprint rules"},
    {"edm", &cg::dlpagent::RunEdm, "protected records of exact-data-match rules"},
    {"policy", &cg::dlpagent::RunPolicy, "the policy the host enforces and the last refused push"},
    {"notifier", &cg::dlpagent::RunNotifier,
     "show the agent's windows in this session (run as the user)"},
    {"scan", &cg::dlpagent::RunScan,
     "scan files with a policy before it is enforced; --compare two policies"},
    {"usb", &cg::dlpagent::RunUsb, "guard removable volumes: guard, unguard, list, watch"},
    {"print", &cg::dlpagent::RunPrint, "guarded CUPS print queues: install, guard, unguard, list"},
    {"cache", &cg::dlpagent::RunCache, "the host's verdict cache: stats, clear"},
};

// Builds the group list from kGroups, the same table main dispatches on, so a new row there shows
// up in the help without a change here.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: dlpagent GROUP COMMAND [ARGS...]\n"
               "       dlpagent --version | --help\n\ngroups:\n");
  // Names are padded to 12 characters; the longest, fingerprint, has 11, so the summaries line up.
  // A name over 12 would push its own summary to the right.
  for (const auto& g : kGroups) std::fprintf(out, "  %-12s %s\n", g.name, g.summary);
  std::fprintf(out,
               "\n'dlpagent GROUP --help' describes a group's commands; commands that list or\n"
               "show take --json. Exit status: 0 done, 1 failed (the reason on stderr), 2 usage\n"
               "error.\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cg::dlpagent;
  // Must come before the tests below, which read argv[1] as a string.
  if (argc < 2) {
    std::fprintf(stderr, "dlpagent: no group given (try 'dlpagent --help')\n");
    return kUsage;
  }
  // Help and version are tested ahead of the table, so a group given one of those names could not
  // be reached.
  if (IsHelp(argv[1])) {
    Usage(stdout);
    return kDone;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", VersionLine().c_str());
    return kDone;
  }
  for (const auto& g : kGroups) {
    // The group gets only what follows its name: for 'dlpagent usb list' argc is 3 and the range
    // holds just 'list'; for 'dlpagent usb' argc is 2, both ends meet and the group receives an
    // empty range.
    if (std::strcmp(argv[1], g.name) == 0) return g.run(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "dlpagent: unknown group '%s' (try 'dlpagent --help')\n", argv[1]);
  return kUsage;
}
