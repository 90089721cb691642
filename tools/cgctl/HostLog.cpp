/*
 * Finds the log line that says a call's content went unscanned. HostLogWatch remembers the log's
 * size when constructed, so it must exist before the call is made; NotScannedReason then reads
 * what was added and passes it line by line to NotScannedLine.
 */
#include "tools/cgctl/HostLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace cg::cgctl {
namespace {

// The channel word of a command's log lines.
std::string_view ChannelWord(int32_t command) {
  // Compared byte for byte with the log, so the spelling here has to stay the host's. An empty
  // answer means no channel is known for the command.
  switch (command) {
    case 1: return "[channelguard][print]";
    case 2:
    case 3: return "[channelguard][fileacess]";
    case 6: return "[channelguard][im]";
    case 7: return "[channelguard][filescan]";
    case 8: return "[channelguard][outlook]";
    default: return {};
  }
}

}  // namespace

std::optional<std::string> NotScannedLine(std::string_view line, int32_t command) {
  const std::string_view word = ChannelWord(command);
  // Needed because every text starts with an empty word, which would make any channel's failure
  // match.
  if (word.empty()) return std::nullopt;
  // The big-file test of every channel logs under the file-access word.
  const size_t at = line.find("[dlp][channelguard][");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the five characters of "[dlp]" to reach the channel word.
  const bool ours = line.substr(at + 5).starts_with(word);
  const size_t level = line.find("[35] ");
  const bool failure = ours && level != std::string_view::npos && level < at;
  const bool skipped = line.find("big file", at) != std::string_view::npos;
  if (!failure && !skipped) return std::nullopt;
  return std::string(line.substr(at));
}

HostLogWatch::HostLogWatch(std::string path) : path_(std::move(path)) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::access(path_.c_str(), R_OK) == 0) {
    start_ = uint64_t(st.st_size);
  }
}

std::optional<std::string> HostLogWatch::NotScannedReason(int32_t command) const {
  if (!start_) return std::nullopt;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string added;
  // A log that shrank was rotated: what was added is the new file's start.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // With a start of 5000, a size of 5300 reads 300 bytes from 5000, while a size of 1200 reads
    // from 0.
    const uint64_t from = uint64_t(st.st_size) >= *start_ ? *start_ : 0;
    const uint64_t length = std::min<uint64_t>(uint64_t(st.st_size) - from, kMaxReadBytes);
    added.resize(length);
    const ssize_t got = ::pread(fd, added.data(), length, off_t(from));
    added.resize(got > 0 ? size_t(got) : 0);
  }
  ::close(fd);
  size_t begin = 0;
  while (begin < added.size()) {
    size_t end = added.find('\n', begin);
    if (end == std::string::npos) end = added.size();
    if (auto reason = NotScannedLine(std::string_view(added).substr(begin, end - begin), command)) {
      return reason;
    }
    begin = end + 1;
  }
  return std::nullopt;
}

}  // namespace cg::cgctl
