/*
 * Appends the notice to a log file, then tries to show it on the desktop through notify-send. The
 * result reflects the log line alone; a failed or impossible notification does not change it.
 */
#include "NoticeDelivery.h"

#include "LogLine.h"
#include "Process.h"
#include "Text.h"
#include "base/MarkupText.h"

namespace korbase {
using cg::EscapeMarkup;

namespace {

constexpr int kNotifyTimeoutMs = 5000;

// The text cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string_view text, size_t limit) {
  // Made valid first, so the backward scan below meets whole sequences only.
  std::string valid = ValidUtf8(text);
  if (valid.size() <= limit) return valid;
  // If a three-byte character fills bytes 1999 to 2001 and the limit is 2000, the scan steps back
  // from 2000 to its lead byte at 1999 and keeps bytes 0 to 1998.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80) --end;
  return valid.substr(0, end) + "...";
}

}  // namespace

std::vector<std::string> NotificationArguments(std::string_view text) {
  // Cut before escaping, so the cut cannot fall inside an escaped character.
  return {"notify-send", "--app-name=ChannelGuard", "--", "ChannelGuard",
          EscapeMarkup(CutUtf8(text, kMaxNotificationBytes))};
}

bool DeliverNotice(const std::string& noticeLog, std::string_view text) {
  const bool written = AppendLogLine(noticeLog, "notice: " + ValidUtf8(text));
  if (DesktopSessionPresent() && ProgramOnPath("notify-send")) {
    RunProgram(NotificationArguments(text), kNotifyTimeoutMs, 0);
  }
  return written;
}

}  // namespace korbase
