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

}  // namespace korbase

#endif  // KORBASE_LOGLINE_H_
