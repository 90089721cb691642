/*
 * Builds the description of a writer from /proc and the account database at the moment of the
 * call. Neither lookup reports an error: the process name falls back to the command name and then
 * to "", the account to its number.
 */
#include "guards/usb/WriterInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/Paths.h"

namespace cg::usb {
namespace {

std::string ProcessName(pid_t pid) {
  if (pid <= 0) return "";
  const std::string proc = "/proc/" + std::to_string(pid);
  char target[4096];
  // readlink adds no terminating zero, so the string below is built from the length n.
  const ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof(target) - 1);
  if (n > 0) {
    std::string exe(target, size_t(n));
    const std::string deleted = " (deleted)";
    // The kernel adds this suffix once the program file is unlinked, for instance by an update
    // while it runs: "/usr/bin/cp (deleted)" still gives "cp".
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
      exe.resize(exe.size() - deleted.size());
    }
    return platform::BaseName(exe);
  }
  // A kernel thread or a process whose program cannot be read: its command name.
  std::ifstream comm(proc + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::string AccountName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // A uid without an entry also returns 0 but leaves found null, so both are tested.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace

WriterInfo DescribeWriter(pid_t pid, uid_t uid, gid_t gid) {
  WriterInfo info;
  info.pid = pid;
  info.uid = uid;
  info.gid = gid;
  info.process = ProcessName(pid);
  info.account = AccountName(uid);
  return info;
}

}  // namespace cg::usb
