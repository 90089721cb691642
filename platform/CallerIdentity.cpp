/*
 * Keeps the identity a thread works for and judges from mode bits whether that account may read a
 * path. ScopedCaller sets a thread-local pointer and CurrentCaller copies from it, so the identity
 * is known only on that thread and while the scope lives. MayRead resolves links first, then tests
 * the folders above the file and the file itself against the groups from GroupsOf.
 */
#include "platform/CallerIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/Paths.h"

namespace cg::platform {
namespace {

thread_local const CallerIdentity* t_caller = nullptr;

// Only the first matching class counts, as in the kernel: with mode 0604 a member of the file's
// group who is not its owner is refused, though others may read.
bool Allows(const struct stat& st, const CallerIdentity& caller, const std::vector<gid_t>& groups,
            mode_t ownerBit, mode_t groupBit, mode_t otherBit) {
  if (st.st_uid == caller.uid) return (st.st_mode & ownerBit) != 0;
  if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) {
    return (st.st_mode & groupBit) != 0;
  }
  return (st.st_mode & otherBit) != 0;
}

}  // namespace

std::vector<gid_t> GroupsOf(const CallerIdentity& caller) {
  std::vector<gid_t> groups{caller.gid};
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(caller.uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return groups;
  }
  // When the list is too small, getgrouplist answers -1 and puts the number needed in count: with
  // 70 groups the first call fails at 64 and the second has room for 70.
  int count = 64;
  std::vector<gid_t> list(static_cast<size_t>(count));
  if (getgrouplist(pw.pw_name, caller.gid, list.data(), &count) == -1) {
    list.resize(size_t(count));
    if (getgrouplist(pw.pw_name, caller.gid, list.data(), &count) == -1) return groups;
  }
  list.resize(size_t(count));
  groups.insert(groups.end(), list.begin(), list.end());
  return groups;
}

bool CurrentCaller(CallerIdentity* caller) {
  if (t_caller == nullptr) return false;
  *caller = *t_caller;
  return true;
}

// The pointer refers to the copy in this object, so the object must stay in place while it is
// current. Nested scopes must end in reverse order, each giving back the one before.
ScopedCaller::ScopedCaller(const CallerIdentity& caller) : m_caller(caller), m_previous(t_caller) {
  t_caller = &m_caller;
}

ScopedCaller::~ScopedCaller() { t_caller = m_previous; }

bool MayRead(const CallerIdentity& caller, const std::string& path) {
  if (caller.uid == 0) return true;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return true;
  std::string resolved(real);
  ::free(real);
  const std::vector<gid_t> groups = GroupsOf(caller);
  // Every folder on the way must be searchable by the caller.
  for (std::string folder = DirName(resolved); !folder.empty(); folder = DirName(folder)) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return false;
    if (!Allows(st, caller, groups, S_IXUSR, S_IXGRP, S_IXOTH)) return false;
    if (folder == "/") break;
  }
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return true;
  return Allows(st, caller, groups, S_IRUSR, S_IRGRP, S_IROTH);
}

bool CallerMayRead(const std::string& path) {
  CallerIdentity caller;
  if (!CurrentCaller(&caller)) return true;
  return MayRead(caller, path);
}

}  // namespace cg::platform
