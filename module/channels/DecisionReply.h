// The reply buffer of a channel command: its first byte carries the decision when the hook left
// room for one (two bytes at least); a reply without that room is left as it is.
#ifndef CG_CHANNELS_DECISIONREPLY_H_
#define CG_CHANNELS_DECISIONREPLY_H_

#include <cstdint>

namespace cg {

inline bool ReplyUsable(const uint8_t* reply, const uint32_t* replyLength) {
  return reply != nullptr && replyLength != nullptr && *replyLength >= 2;
}

inline void WriteDecisionReply(uint8_t* reply, uint32_t* replyLength, uint32_t decision) {
  if (ReplyUsable(reply, replyLength)) reply[0] = uint8_t(decision & 0xFF);
}

}  // namespace cg

#endif  // CG_CHANNELS_DECISIONREPLY_H_
