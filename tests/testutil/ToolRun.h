// Runs a built tool as a user would, without a shell: its own arguments, only the environment the
// test gives, and its output and errors caught in files of a test folder.
#ifndef CG_TESTS_TESTUTIL_TOOLRUN_H_
#define CG_TESTS_TESTUTIL_TOOLRUN_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/testutil/TempDir.h"

namespace cg::testing {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not start or did not exit
  std::string out;
  std::string err;
};

// `input`: a file for the tool's standard input ("" leaves it as the test's).
inline ToolRun RunToolBinary(const std::string& binary, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const TempDir& scratch,
                             const std::string& input = "") {
  std::vector<std::string> argvText = {binary};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = env;
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = scratch.Sub("tool.out"), errPath = scratch.Sub("tool.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  constexpr int kFresh = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), kFresh, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), kFresh, 0600);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  ToolRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

}  // namespace cg::testing

#endif  // CG_TESTS_TESTUTIL_TOOLRUN_H_
