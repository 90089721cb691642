// The notice the host showed the user for a blocked job, read back from the host's notice log
// (LOGS/notices.log: one "YYYY-MM-DD hh:mm:ss notice: TEXT" line per notice), so that the job's
// state in CUPS says the same as the notice. The host posts a notice on a thread of its own, so
// the line may follow the decision by a moment; the print channel also leaves out a notice that
// follows another within a second, and then there is none to read.
#ifndef CG_GUARDS_CUPS_NOTICEWATCH_H_
#define CG_GUARDS_CUPS_NOTICEWATCH_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace cg::cups_guard {

class NoticeWatch {
 public:
  // Remembers where the log ends now; only lines written after this count.
  explicit NoticeWatch(std::string logPath);

  // The text of the last notice written since, waiting up to `wait` for one; nullopt when none
  // came. At most the last 64 KiB written are read.
  std::optional<std::string> NewNotice(std::chrono::milliseconds wait) const;

 private:
  std::string path_;
  off_t start_ = 0;
};

}  // namespace cg::cups_guard

#endif  // CG_GUARDS_CUPS_NOTICEWATCH_H_
