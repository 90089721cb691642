// What the host logged about one call: cgctl notes where the host's log (ChannelGuard.log) ends
// before the call and reads what was added after it, so that it can tell a content that was
// scanned from one the host could not scan (no policy, a file it could not read, a failed or
// skipped scan), which the reply byte alone does not say.
//
// The log is shared by every call the host serves; a line of the same channel from another
// caller's call at the same moment can be taken for this one's. That only makes cgctl report
// "not scanned" more often, never less. A log this account may not read tells nothing.
#ifndef CG_TOOLS_CGCTL_HOSTLOG_H_
#define CG_TOOLS_CGCTL_HOSTLOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cg::cgctl {

class HostLogWatch {
 public:
  // Notes the end of the log at `path` now (nothing when it cannot be read).
  explicit HostLogWatch(std::string path);

  // The first line added since construction in which the channel of `command` says it did not
  // scan (a failure of that channel, level 35, or a content passed unscanned for its size), without
  // its timestamp and level; or nothing. Reads at most kMaxReadBytes of what was added.
  std::optional<std::string> NotScannedReason(int32_t command) const;

  static constexpr size_t kMaxReadBytes = 1 << 20;

 private:
  std::string path_;
  std::optional<uint64_t> start_;
};

// The reason of one log line ("2026-12-22 14:15:53.123 [35] [dlp][channelguard][print] scan was
// failed---VN_FAILED.") when it tells that the channel of `command` did not scan; else nothing.
std::optional<std::string> NotScannedLine(std::string_view line, int32_t command);

}  // namespace cg::cgctl

#endif  // CG_TOOLS_CGCTL_HOSTLOG_H_
