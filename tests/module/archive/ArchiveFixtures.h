// Archives made at test time with the 7z command (p7zip-full), for the archive tests.
#ifndef CG_TESTS_ARCHIVE_ARCHIVEFIXTURES_H_
#define CG_TESTS_ARCHIVE_ARCHIVEFIXTURES_H_

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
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
    std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && exec 7z a -bd -y \"$@\"",
                                     m_dir.Sub("in"), path};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    return RunProgram(args) == 0 ? path : std::string();
  }

  // A nest of zip archives in the manner of 42.zip: the innermost holds one member of `innerBytes`
  // zeros (streamed to 7z, never written out), and each of `levels` levels above holds `fanout`
  // copies of the level below. Answers the outermost archive's path or "".
  std::string NestedBomb(const std::string& name, int levels, int fanout,
                         uint64_t innerBytes) const {
    const std::string work = m_dir.Sub("bomb-" + name);
    std::string previous = work + "/l0.zip";
    std::filesystem::create_directories(work);
    if (RunProgram({"sh", "-c",
                    "head -c \"$0\" /dev/zero | exec 7z a -bd -y -tzip -mx=1 -sizeros.bin \"$1\"",
                    std::to_string(innerBytes), previous}) != 0) {
      return "";
    }
    for (int level = 1; level <= levels; ++level) {
      const std::string folder = work + "/d" + std::to_string(level);
      std::filesystem::create_directories(folder);
      std::vector<std::string> args = {"sh", "-c",
                                       "cd \"$0\" && exec 7z a -bd -y -tzip -mx=9 \"$@\"", folder,
                                       work + "/l" + std::to_string(level) + ".zip"};
      for (int i = 0; i < fanout; ++i) {
        const std::string copy = std::to_string(level) + "-" + std::to_string(i) + ".zip";
        std::filesystem::copy_file(previous, folder + "/" + copy);
        args.push_back(copy);
      }
      if (RunProgram(args) != 0) return "";
      previous = work + "/l" + std::to_string(level) + ".zip";
    }
    const std::string path = m_dir.Sub(name);
    std::filesystem::copy_file(previous, path);
    return path;
  }

 private:
  TempDir m_dir;
};

}  // namespace cg::testing

#endif  // CG_TESTS_ARCHIVE_ARCHIVEFIXTURES_H_
