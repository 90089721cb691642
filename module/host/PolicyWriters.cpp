/*
 * Decides whether a caller may push a policy, and describes callers for log lines. MayChangePolicy
 * walks the comma-separated text entry by entry and stops at the first match; AccountId and
 * GroupId turn an entry into an id, trying it as a number before asking the system's account
 * databases. An entry that gives no id is passed over, so a failed name lookup grants nothing.
 */
#include "host/PolicyWriters.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace cg::host {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<unsigned long> Number(std::string_view text) {
  // Ten digits are enough for the largest id accepted, 4294967294, and the digit check keeps signs
  // and spaces away from stoul.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(std::string(text));
  // 4294967295 is uid_t(-1), which system calls use for "no id".
  if (value > 0xFFFFFFFEul) return std::nullopt;
  return value;
}

std::optional<uid_t> AccountId(std::string_view entry) {
  if (auto number = Number(entry)) return uid_t(*number);
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const std::string name(entry);
  // For an unknown name the call returns 0 and leaves found null, so both are tested.
  if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->pw_uid;
}

std::optional<gid_t> GroupId(std::string_view entry) {
  if (auto number = Number(entry)) return gid_t(*number);
  group gr{};
  group* found = nullptr;
  std::vector<char> buffer(65536);
  const std::string name(entry);
  if (getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

}  // namespace

bool MayChangePolicy(const platform::CallerIdentity& caller, std::string_view writers,
                     uid_t hostUid) {
  if (caller.uid == 0 || caller.uid == hostUid) return true;
  std::optional<std::vector<gid_t>> groups;  // looked up once, when a group entry comes
  while (!writers.empty()) {
    const size_t comma = writers.find(',');
    const std::string_view entry = Trim(writers.substr(0, comma));
    // With "alice, %dlp" the first pass leaves " %dlp"; when no comma remains, the rest becomes
    // empty and the loop ends.
    writers = comma == std::string_view::npos ? std::string_view() : writers.substr(comma + 1);
    // The front() below needs a non-empty entry; "a,,b" yields an empty one.
    if (entry.empty()) continue;
    if (entry.front() == '%') {
      const std::optional<gid_t> gid = GroupId(Trim(entry.substr(1)));
      if (!gid) continue;
      if (!groups) groups = platform::GroupsOf(caller);
      if (std::find(groups->begin(), groups->end(), *gid) != groups->end()) return true;
    } else if (const std::optional<uid_t> uid = AccountId(entry); uid && *uid == caller.uid) {
      return true;
    }
  }
  return false;
}

std::string DescribeCaller(const platform::CallerIdentity& caller) {
  std::string text = "uid=" + std::to_string(caller.uid);
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(caller.uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    text += " (" + std::string(found->pw_name) + ")";
  }
  return text + ", pid=" + std::to_string(caller.pid);
}

}  // namespace cg::host
