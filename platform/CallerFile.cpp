/*
 * Opens a file with the rights of the account a call runs for and serves its content from a
 * read-only mapping. Open uses the process's own rights when there is no caller or the caller is
 * the same account, and the caller's file-system identity when the thread can take it. Otherwise
 * it opens with its own rights and checks the path before and the opened object after. Open gives
 * back an object in every case, with the result in its status; Bytes maps the descriptor later, on
 * first use.
 */
#include "platform/CallerFile.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/CallerIdentity.h"

namespace cg::platform {
namespace {

// The thread's file-system identity becomes the caller's for the scope's lifetime. The raw
// system calls change the calling thread only (glibc's setgroups would change every thread).
class ScopedFileIdentity {
 public:
  // A refused setgroups ends the switch with nothing changed. Past that point m_changed makes the
  // destructor restore groups, group and user, even when the check leaves active() false. When the
  // file-system user id goes from 0 to another, the kernel also drops the capabilities that let
  // root pass permission checks, so an open is judged by the caller's rights.
  explicit ScopedFileIdentity(const CallerIdentity& caller) {
    m_savedGroups.resize(size_t(::getgroups(0, nullptr) > 0 ? ::getgroups(0, nullptr) : 0));
    if (!m_savedGroups.empty()) {
      const int n = ::getgroups(int(m_savedGroups.size()), m_savedGroups.data());
      m_savedGroups.resize(n > 0 ? size_t(n) : 0);
    }
    const std::vector<gid_t> groups = GroupsOf(caller);
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return;
    ::syscall(SYS_setfsgid, caller.gid);
    ::syscall(SYS_setfsuid, caller.uid);
    // setfsuid answers the previous identity whatever happened: ask again to know.
    m_active = ::syscall(SYS_setfsuid, uid_t(-1)) == long(caller.uid) &&
               ::syscall(SYS_setfsgid, gid_t(-1)) == long(caller.gid);
    m_changed = true;
  }
  ~ScopedFileIdentity() {
    if (!m_changed) return;
    ::syscall(SYS_setfsuid, ::geteuid());
    ::syscall(SYS_setfsgid, ::getegid());
    ::syscall(SYS_setgroups, m_savedGroups.size(), m_savedGroups.data());
  }
  ScopedFileIdentity(const ScopedFileIdentity&) = delete;
  ScopedFileIdentity& operator=(const ScopedFileIdentity&) = delete;

  bool active() const { return m_active; }

 private:
  std::vector<gid_t> m_savedGroups;
  bool m_changed = false;
  bool m_active = false;
};

// Shared by all objects and held only while a mapping is made or looked up.
std::mutex g_mapMutex;

}  // namespace

std::shared_ptr<CallerFile> CallerFile::Open(const std::string& utf8Path) {
  std::shared_ptr<CallerFile> file(new CallerFile());
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  CallerIdentity caller;
  const bool inCall = CurrentCaller(&caller);
  int fd = -1;
  bool checkObject = false;
  if (!inCall || caller.uid == ::geteuid()) {
    fd = ::open(utf8Path.c_str(), flags);
  } else {
    // The scope ends right after the open, so the thread has its own identity back before the
    // result is examined.
    ScopedFileIdentity identity(caller);
    if (identity.active()) {
      fd = ::open(utf8Path.c_str(), flags);
    } else {
      // The host cannot take another identity (it does not run as root): what it opens with its
      // own rights is checked, path and opened object, against the caller's.
      checkObject = true;
    }
  }
  if (checkObject) {
    fd = MayRead(caller, utf8Path) ? ::open(utf8Path.c_str(), flags) : -1;
    if (fd < 0 && errno == 0) errno = EACCES;
  }
  if (fd < 0) {
    file->m_error = errno;
    // ENOTDIR means that a part of the path is not a folder, as in "/etc/passwd/x", so nothing can
    // exist there.
    file->m_status = errno == ENOENT || errno == ENOTDIR ? CallerFileStatus::kMissing
                     : errno == EACCES || errno == EPERM ? CallerFileStatus::kDenied
                                                         : CallerFileStatus::kError;
    // A socket cannot be opened at all (ENXIO): it is named for what it is.
    struct stat st;
    if (file->m_error == ENXIO && ::stat(utf8Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      file->m_type = st.st_mode & S_IFMT;
      file->m_status = CallerFileStatus::kNotRegular;
    }
    return file;
  }
  struct stat st;
  // From here on the descriptor is asked and not the path, so the answers hold for the file that
  // was opened. If fstat fails, the status stays at its initial kError.
  if (::fstat(fd, &st) != 0) {
    file->m_error = errno;
    ::close(fd);
    return file;
  }
  file->m_type = st.st_mode & S_IFMT;
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    file->m_status = CallerFileStatus::kNotRegular;
    return file;
  }
  if (checkObject) {
    // The object opened must be one the caller may read (the path may have changed meanwhile).
    const bool owner = st.st_uid == caller.uid;
    const std::vector<gid_t> groups = GroupsOf(caller);
    bool inGroup = false;
    for (gid_t g : groups) inGroup = inGroup || g == st.st_gid;
    const bool readable = caller.uid == 0 || (owner     ? (st.st_mode & S_IRUSR) != 0
                                              : inGroup ? (st.st_mode & S_IRGRP) != 0
                                                        : (st.st_mode & S_IROTH) != 0);
    if (!readable) {
      ::close(fd);
      file->m_status = CallerFileStatus::kDenied;
      file->m_error = EACCES;
      return file;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file->m_fd = fd;
  file->m_size = uint64_t(st.st_size);
  file->m_status = CallerFileStatus::kOpened;
  return file;
}

CallerFile::~CallerFile() {
  if (m_pMapping != nullptr) ::munmap(m_pMapping, size_t(m_size));
  if (m_fd >= 0) ::close(m_fd);
}

const uint8_t* CallerFile::Bytes(uint64_t* size) {
  std::lock_guard<std::mutex> lock(g_mapMutex);
  // m_bMapped records the attempt, not its success: after a failed mmap later calls give null and
  // size 0 without trying again. An empty file is left out because mmap refuses a length of 0.
  if (!m_bMapped && m_fd >= 0 && m_size > 0) {
    m_bMapped = true;
    void* mapping = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, m_fd, 0);
    m_pMapping = mapping == MAP_FAILED ? nullptr : mapping;
  }
  *size = m_pMapping != nullptr ? m_size : 0;
  return static_cast<const uint8_t*>(m_pMapping);
}

// m_type holds only the S_IFMT bits and stays 0 when no object could be examined, which gives the
// default text.
const char* CallerFile::TypeText() const {
  switch (m_type) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a regular file";
  }
}

// The switch has no default case, so a compiler can warn when a new status gets no text; the last
// return serves values outside the enumeration.
const char* CallerFileStatusText(CallerFileStatus status) {
  switch (status) {
    case CallerFileStatus::kOpened: return "opened";
    case CallerFileStatus::kMissing: return "missing";
    case CallerFileStatus::kDenied: return "the caller may not read it";
    case CallerFileStatus::kNotRegular: return "not a regular file";
    case CallerFileStatus::kError: return "cannot be opened";
  }
  return "cannot be opened";
}

}  // namespace cg::platform
