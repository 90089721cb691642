/*
 * Keeps staged files on disk and a count of their bytes in memory, two things the caller must tie
 * together: Create, Renew and Remove leave the count alone, and Reserve and Release touch no file.
 * Prepare has to succeed before Create or Renew, since both build their paths from m_folder, which
 * is empty until then. Each staged file gets a randomly named folder of its own, so files with
 * equal names can coexist and Remove deletes the pair. The mutex guards m_used alone.
 */
#include "guards/usb/StagingArea.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>

#include "platform/Paths.h"

namespace cg::usb {
namespace {

constexpr const char* kFolderPrefix = "pid-";

// A folder "pid-N" whose daemon is gone.
bool IsLeftover(const std::string& name) {
  if (name.rfind(kFolderPrefix, 0) != 0) return false;
  const char* digits = name.c_str() + std::strlen(kFolderPrefix);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(digits, name.c_str() + name.size(), pid);
  // The whole rest of the name must be a number: "pid-12" passes, "pid-12x" stops at the x and is
  // left alone.
  if (ec != std::errc() || *end != '\0' || pid <= 0) return false;
  // Signal 0 sends nothing and just tests for the process. ESRCH alone means gone; EPERM would
  // mean it lives under another account.
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

StagingArea::StagingArea(std::string root, uint64_t quotaBytes)
    : m_root(std::move(root)), m_quota(quotaBytes) {}

StagingArea::~StagingArea() {
  if (m_folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_folder, ec);
}

Status StagingArea::Prepare() {
  if (!platform::MakeDirs(m_root, 0700)) {
    return Status::IoError("cannot make the staging folder " + m_root + ": " +
                           std::strerror(errno));
  }
  // The folder holds the content of files on their way out: nobody else may look into it.
  struct stat st;
  // lstat does not follow a link, so a symbolic link in place of the folder is refused too.
  if (::lstat(m_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Status::PermissionDenied("the staging folder " + m_root +
                                    " is not a folder of this account");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(m_root.c_str(), 0700) != 0) {
    return Status::IoError("cannot restrict the staging folder " + m_root + ": " +
                           std::strerror(errno));
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(m_root, ec)) {
    if (IsLeftover(entry.path().filename().string())) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  const std::string folder = platform::JoinPath(m_root, kFolderPrefix + std::to_string(::getpid()));
  // The loop skips our own pid, yet an earlier daemon with the same number may have left this
  // folder, and mkdir would then fail with EEXIST.
  std::filesystem::remove_all(folder, ec);
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return Status::IoError("cannot make " + folder + ": " + std::strerror(errno));
  }
  // Set last, so the destructor removes nothing unless this object made the folder.
  m_folder = folder;
  return Status::Ok();
}

int StagingArea::Create(const std::string& name, std::string* path) {
  std::string folder = platform::JoinPath(m_folder, "f.XXXXXX");
  if (::mkdtemp(folder.data()) == nullptr) return -errno;
  // The name must be a single path component, or the file would land outside its new folder;
  // anything else is stored as "staged".
  const bool usable = !name.empty() && name != "." && name != ".." &&
                      name.find('/') == std::string::npos && name.size() <= 255;
  const std::string file = platform::JoinPath(folder, usable ? name : std::string("staged"));
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first because rmdir may overwrite errno.
    const int error = -errno;
    ::rmdir(folder.c_str());
    return error;
  }
  *path = file;
  return fd;
}

int StagingArea::Renew(std::string* path) {
  std::string folder = platform::JoinPath(m_folder, "f.XXXXXX");
  if (::mkdtemp(folder.data()) == nullptr) return -errno;
  const std::string renewed = platform::JoinPath(folder, platform::BaseName(*path));
  if (::rename(path->c_str(), renewed.c_str()) != 0) {
    const int error = -errno;
    ::rmdir(folder.c_str());
    return error;
  }
  ::rmdir(platform::DirName(*path).c_str());
  *path = renewed;
  return 0;
}

void StagingArea::Remove(const std::string& path) {
  if (path.empty()) return;
  ::unlink(path.c_str());
  ::rmdir(platform::DirName(path).c_str());
}

bool StagingArea::Reserve(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Subtracting cannot wrap, as m_used never exceeds m_quota, while m_used + bytes could. With a
  // quota of 100 and 70 used, 30 fits and 31 is refused.
  if (bytes > m_quota - m_used) return false;
  m_used += bytes;
  return true;
}

void StagingArea::Release(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Stops at 0, since an unsigned wrap would break the subtraction in Reserve.
  m_used = bytes > m_used ? 0 : m_used - bytes;
}

uint64_t StagingArea::Used() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_used;
}

}  // namespace cg::usb
