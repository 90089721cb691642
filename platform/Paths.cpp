/*
 * Joins and splits path strings and creates the folders they name. DirName and BaseName accept
 * both '/' and '\', while JoinPath converts only the name and takes the base as it stands. The
 * application-data getters read their folder from Config() and run MakeDirs on each call, so a
 * folder removed meanwhile is made again.
 */
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/Config.h"

namespace cg::platform {

std::string ToNativeSeparators(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = kPathSeparator;
  }
  return out;
}

std::string JoinPath(std::string_view base, std::string_view name) {
  std::string tail = ToNativeSeparators(name);
  if (base.empty()) return tail;
  std::string out(base);
  while (out.size() > 1 && out.back() == kPathSeparator) out.pop_back();
  size_t skip = 0;
  while (skip < tail.size() && tail[skip] == kPathSeparator) ++skip;
  // A name that is empty or all separators adds nothing: "/var/" with "" gives "/var".
  if (skip == tail.size()) return out;
  if (out != "/") out.push_back(kPathSeparator);
  out.append(tail, skip, std::string::npos);
  return out;
}

std::string DirName(std::string_view path) {
  size_t pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return "";
  // A separator at index 0 is the root itself, which the general case would turn into "".
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

std::string BaseName(std::string_view path) {
  size_t pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return std::string(path);
  return std::string(path.substr(pos + 1));
}

std::string HostExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

bool MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find(kPathSeparator, pos);
    if (next == std::string::npos) next = path.size();
    // For "/a/b" the prefixes are "", "/a" and "/a/b": the empty one is skipped, "/a" gets 0755
    // and the last gets mode.
    partial = path.substr(0, next);
    // Parents stay traversable so that local users reach the folders meant for them (the RPC
    // socket's); only the folder asked for gets the private mode.
    mode_t m = next >= path.size() ? mode : 0755;
    if (!partial.empty() && mkdir(partial.c_str(), m) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  // mkdir also reports EEXIST for a plain file of that name, so stat decides.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CommonAppDataFolder() {
  const std::string& dir = Config().commonAppData;
  MakeDirs(dir);
  return dir;
}

std::string UserAppDataFolder() {
  const std::string& dir = Config().userAppData;
  MakeDirs(dir);
  return dir;
}

}  // namespace cg::platform
