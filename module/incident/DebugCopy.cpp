/*
 * Replaces Log.json in the debug folder by writing a temporary file beside it and renaming that
 * over it, so a reader finds the old text or the whole new one.
 */
#include "incident/DebugCopy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/Config.h"
#include "platform/FdIo.h"
#include "platform/Paths.h"

namespace cg {

std::string DebugCopyFolder() {
  return platform::JoinPath(platform::Config().commonAppData, "temp");
}

bool WriteDebugCopy(std::string_view text) {
  int dir = open(DebugCopyFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;  // no folder: no copy
  struct stat st {};
  // A missing Log.json passes; a link or folder of that name stops the copy.
  if (fstatat(dir, "Log.json", &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    close(dir);
    return false;
  }
  static std::atomic<unsigned> counter{0};
  // Process id plus counter keeps concurrent writers, in one process or several, on separate
  // files.
  const std::string tmp = ".Log.json." + std::to_string(getpid()) + "." + std::to_string(++counter);
  int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    close(dir);
    return false;
  }
  bool ok = cg::platform::WriteAll(fd, text);
  close(fd);
  ok = ok && renameat(dir, tmp.c_str(), dir, "Log.json") == 0;
  // A failed write or rename must not leave its temporary file behind.
  if (!ok) unlinkat(dir, tmp.c_str(), 0);
  close(dir);
  return ok;
}

}  // namespace cg
