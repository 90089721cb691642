/*
 * Joins the parts unchanged: "im" and "] done" give "[dlp][channelguard][im] done".
 */
#include "channels/ChannelLog.h"

#include "support/Log.h"

namespace cg {

void LogChannelLine(const std::string& channel, int level, std::string_view tail) {
  LogLine(level, "[dlp][channelguard][" + channel + std::string(tail));
}

}  // namespace cg
