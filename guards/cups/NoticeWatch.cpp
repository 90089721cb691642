/*
 * Polls a growing log file for the last notice line added after a starting point. The constructor
 * records the file's size, so a NoticeWatch must be made before the event whose notice is wanted.
 * NewNotice then reads what lies past that size and has LastNotice search it, until a notice is
 * found or the time is up.
 */
#include "guards/cups/NoticeWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <thread>

namespace cg::cups_guard {
namespace {

constexpr off_t kMaxRead = 64 * 1024;
constexpr std::string_view kMarker = " notice: ";

off_t FileSize(const std::string& path) {
  struct stat st {};
  // A missing file counts as 0 bytes, so a log created later is read from its start.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

// The text of the last complete notice line in `text`.
std::optional<std::string> LastNotice(std::string_view text) {
  std::optional<std::string> last;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // a line still being written
    const std::string_view line = text.substr(start, end - start);
    const size_t at = line.find(kMarker);
    if (at != std::string_view::npos) last = std::string(line.substr(at + kMarker.size()));
    start = end + 1;
  }
  return last;
}

}  // namespace

NoticeWatch::NoticeWatch(std::string logPath)
    : path_(std::move(logPath)), start_(FileSize(path_)) {}

std::optional<std::string> NoticeWatch::NewNotice(std::chrono::milliseconds wait) const {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (true) {
    const off_t size = FileSize(path_);
    if (size > start_) {
      // With 100 KiB added, the read starts 64 KiB before the end; with 10 KiB added, at start_.
      const off_t from = size - start_ > kMaxRead ? size - kMaxRead : start_;
      const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) {
        std::string text(static_cast<size_t>(size - from), '\0');
        const ssize_t n = ::pread(fd, text.data(), text.size(), from);
        ::close(fd);
        if (n > 0) {
          text.resize(static_cast<size_t>(n));
          if (auto notice = LastNotice(text)) return notice;
        }
      }
    }
    // Tested after a read, so even a wait of 0 looks once.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace cg::cups_guard
