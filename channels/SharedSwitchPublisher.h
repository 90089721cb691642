// The agent's side of the switch and settings blocks: the administrator's tool writes the values
// that the controllers read. ChannelGuard itself never calls these.
//
// A block that does not exist yet is created with mode 0600 (switches all off), so only the
// publishing account and root can open it. A publisher running as root names the host's account
// in PublishTarget::ownerUid: a block it creates is handed to that account, and an existing block
// of that account is written. A block shorter than its layout is grown to it. The bytes are
// written in place while readers may be reading; a single switch byte changes at once, a settings
// image is copied whole.
//
// Each function answers true on success; on failure false with a reason in *why (when given) and
// the system error in the calling thread's last error. Thread-safe.
#ifndef CG_CHANNELS_SHAREDSWITCHPUBLISHER_H_
#define CG_CHANNELS_SHAREDSWITCHPUBLISHER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "channels/SettingsBlock.h"
#include "channels/SwitchBlock.h"

namespace cg {

struct PublishTarget {
  // The section to write; empty: the block's own section name.
  std::string sectionName;
  // The account the section belongs to when the publisher is root; empty: the publisher's own.
  std::optional<uint32_t> ownerUid;
};

// Sets the switch byte of sub-channel `index` (0 to 63).
bool PublishChannelSwitch(int index, uint8_t value, const PublishTarget& target = {},
                          std::string* why = nullptr);

// Sets the encrypted-archive prompt switch (1 on, 0 off).
bool PublishPromptSwitch(bool on, const PublishTarget& target = {}, std::string* why = nullptr);

// Writes the whole image into the settings block. To change one field, read the block first
// (ReadSettingsBlock; a missing block leaves the defaults), change it, publish it.
bool PublishSettingsBlock(const SettingsBlock& image, const PublishTarget& target = {},
                          std::string* why = nullptr);

}  // namespace cg

#endif  // CG_CHANNELS_SHAREDSWITCHPUBLISHER_H_
