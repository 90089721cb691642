// The controllers' log lines: "[dlp][channelguard][<channel>" + tail, the tail starting with the
// closing bracket (so that a line can also name a sub-channel inside the brackets).
#ifndef CG_CHANNELS_CHANNELLOG_H_
#define CG_CHANNELS_CHANNELLOG_H_

#include <string>
#include <string_view>

namespace cg {

void LogChannelLine(const std::string& channel, int level, std::string_view tail);

}  // namespace cg

#endif  // CG_CHANNELS_CHANNELLOG_H_
