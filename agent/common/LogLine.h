// One line of an agent library's own log file (ReportCourier.log, NoticeWinUi.log, notices.log):
// local time, the text with line breaks written as "\n", appended with one write(2) to a file
// opened with O_APPEND (mode 0600, never through a link), so lines of concurrent writers never
// mix. Missing folders are made. Answers whether the line was written; a failure never stops the
// caller.
#ifndef KORBASE_LOGLINE_H_
#define KORBASE_LOGLINE_H_

#include <string>
#include <string_view>

namespace korbase {

bool AppendLogLine(const std::string& file, std::string_view text);

// Opens `file` for appending (O_APPEND, created with mode 0600, never through a link); its folders
// are made only when the open finds them missing. A descriptor, or -1 with errno set.
int OpenForAppend(const std::string& file);

}  // namespace korbase

#endif  // KORBASE_LOGLINE_H_
