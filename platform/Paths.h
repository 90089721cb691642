// Paths and folders. Windows paths use "\"; here every path is built with JoinPath so that the
// separator is written in one place.
#ifndef CG_PLATFORM_PATHS_H_
#define CG_PLATFORM_PATHS_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace cg::platform {

inline constexpr char kPathSeparator = '/';

// Joins `base` and `name` with exactly one separator. A `name` given with Windows separators
// ("dlp\\x86\\SendTally.dll") has them turned into '/'. An empty base answers name.
std::string JoinPath(std::string_view base, std::string_view name);

// Turns every '\' into '/' (paths that Windows-shaped texts name).
std::string ToNativeSeparators(std::string_view path);

// The folder part of a path (no final separator); "" when there is none.
std::string DirName(std::string_view path);
// The last component of a path, after the last '/' or '\'.
std::string BaseName(std::string_view path);

// The full path of the running executable (/proc/self/exe); "" on failure.
std::string HostExecutablePath();

// Creates the folder with `mode` and its missing parents with 0755. Existing folders keep their
// mode. Answers false on failure.
bool MakeDirs(const std::string& path, mode_t mode = 0700);

// The common (all users) and the user's application-data folders, created when missing.
std::string CommonAppDataFolder();
std::string UserAppDataFolder();

}  // namespace cg::platform

#endif  // CG_PLATFORM_PATHS_H_
