// CIMControl: the controller of command 6. Hooks inside instant-messaging clients call it with
// the text of a message before it is sent; the controller identifies the client from the
// request's "CHANNEL_NAME", scans the text under the instant-messaging policy and answers with the
// one-byte decision. Files sent through these clients are not handled here.
//
// Threads: commands run on several RPC threads at once; nothing is kept between commands.
#ifndef CG_CHANNELS_IMCONTROL_H_
#define CG_CHANNELS_IMCONTROL_H_

#include <cstdint>
#include <string_view>

#include "channels/BaseCtrl.h"

namespace cg {

// One client the channel knows, with the request fields it sets for it.
struct ImClient {
  const char* channelName;    // "CHANNEL_NAME", compared exactly
  const char* channelItemId;  // "channelitem_id"
  const char* channelId;      // "channel_id"
};

// The client named `channelName` (exact, case-sensitive), or null.
const ImClient* FindImClient(std::string_view channelName);

// Sets "channel_id" to "3" and, for a known client, "channelitem_id" to its number, whatever the
// request said. Answers false (with "channel_id" set) for a client that is not in the table.
bool ApplyImClient(RequestMap* request);

class CIMControl : public CBaseCtrl {
 public:
  // The longest part of a message the log line shows (UTF-16 units).
  static constexpr size_t kLoggedMessageUnits = 256;

  explicit CIMControl(PolicyStore* store);

  // `second` holds the message, UTF-16LE, `secondLength` bytes. Writes the decision byte into
  // reply[0] when reply is present and *replyLength is at least 2; the length is never changed.
  // An unknown client leaves the reply alone. Answers 0.
  uint32_t HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                         const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                         uint32_t* replyLength) override;

 private:
  void Handle(const uint8_t* first, uint32_t firstLength, const uint8_t* second,
              uint32_t secondLength, uint8_t* reply, uint32_t* replyLength);
};

}  // namespace cg

#endif  // CG_CHANNELS_IMCONTROL_H_
