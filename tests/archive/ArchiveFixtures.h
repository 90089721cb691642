// Archives made at test time with the 7z command (p7zip-full), for the archive tests.
#ifndef CG_TESTS_ARCHIVE_ARCHIVEFIXTURES_H_
#define CG_TESTS_ARCHIVE_ARCHIVEFIXTURES_H_

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/testutil/TempDir.h"

extern char** environ;

namespace cg::testing {

inline constexpr char kSevenZipLibrary[] = "/usr/lib/p7zip/7z.so";

// Runs a program with arguments (no shell); answers its exit status, -1 when it did not run.
inline int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);  // O_WRONLY
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder with member files and archives made from them.
class ArchiveFolder {
 public:
  ArchiveFolder() { m_dir.Write("in/.keep", ""); }
  const TempDir& Dir() const { return m_dir; }
  std::string Member(const std::string& name, const std::string& content) const {
    return m_dir.Write("in/" + name, content);
  }
  // Makes archive `name` from members (names below in/) with 7z options; answers its path or "".
  std::string Archive(const std::string& name, const std::vector<std::string>& members,
                      const std::vector<std::string>& options = {}) const {
    const std::string path = m_dir.Sub(name);
    std::vector<std::string> files;
    for (const std::string& member : members) files.push_back(member);
    // 7z stores member names as given: it runs inside in/ so that they are relative. The folder
    // and the arguments reach the shell as positional parameters, never as command text.
    std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && exec 7z a -bd -y \"$@\"", m_dir.Sub("in"), path};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    return RunProgram(args) == 0 ? path : std::string();
  }

 private:
  TempDir m_dir;
};

}  // namespace cg::testing

#endif  // CG_TESTS_ARCHIVE_ARCHIVEFIXTURES_H_
