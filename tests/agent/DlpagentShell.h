// Runs the installed `dlpagent` through the shell on one test's agent tree, as an administrator
// would type it, and catches its exit status and everything it printed.
#ifndef CG_TESTS_AGENT_DLPAGENTSHELL_H_
#define CG_TESTS_AGENT_DLPAGENTSHELL_H_

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace cg::testing {

// Runs `dlpagent ARGS` (ARGS as shell words) with CG_AGENT_ROOT set to `root`; answers the exit
// status (-1 when it did not run or did not exit) and its output and errors together.
inline std::pair<int, std::string> RunDlpagentShell(const std::string& root,
                                                    const std::string& args) {
  std::string command = "CG_AGENT_ROOT='" + root + "' '" + std::getenv("CG_TREE") +
                        "/bin/dlpagent' " + args + " 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace cg::testing

#endif  // CG_TESTS_AGENT_DLPAGENTSHELL_H_
