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
// Each function answers a Status (the reads a Result) whose message gives the reason of a failure;
// the system error is also in the calling thread's last error. Thread-safe.
//
// The publisher reads a block back through ReadPublished... rather than through the controllers'
// readers: it trusts a block of PublishTarget::ownerUid's account as it does when writing, and it
// never creates a block, so looking at the switches as root cannot leave a root-owned block in the
// host's way.
#ifndef CG_SECTIONS_SHAREDSWITCHPUBLISHER_H_
#define CG_SECTIONS_SHAREDSWITCHPUBLISHER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/Status.h"
#include "sections/SettingsBlock.h"
#include "sections/SwitchBlock.h"

namespace cg {

struct PublishTarget {
  // The section to write; empty: the block's own section name.
  std::string sectionName;
  // The account the section belongs to when the publisher is root; empty: the publisher's own.
  std::optional<uint32_t> ownerUid;
};

// The publishers answer ok, or why nothing was written: an invalid argument (a sub-channel outside
// 0 to 63), permission denied (the section belongs to another account or is writable by others),
// or an I/O error (it cannot be created, opened, grown or mapped).

// Sets the switch byte of sub-channel `index` (0 to 63).
Status PublishChannelSwitch(int index, uint8_t value, const PublishTarget& target = {});

// Sets the encrypted-archive prompt switch (1 on, 0 off).
Status PublishPromptSwitch(bool on, const PublishTarget& target = {});

// Writes the whole image into the settings block. To change one field, read the block first
// (ReadPublishedSettingsBlock below), change it, publish it.
Status PublishSettingsBlock(const SettingsBlock& image, const PublishTarget& target = {});

// What the publisher found when it read a block back. A block that cannot be read as it is comes
// back as an error instead, the output left untouched: permission denied (another account's, or
// writable by others), corrupt (shorter than its layout), or an I/O error (not open to this
// account, or it cannot be mapped).
enum class PublishedBlock {
  kPublished,     // the block exists and was read
  kNotPublished,  // there is no block yet; the output is left untouched
};

// The switch block's bytes that the controllers read.
struct PublishedSwitches {
  std::array<uint8_t, SwitchBlock::kChannelCount> channels{};
  uint8_t prompt = 0;
};

// Reads the switch block of the target into *switches.
Result<PublishedBlock> ReadPublishedSwitches(PublishedSwitches* switches,
                                             const PublishTarget& target = {});

// Reads the settings block of the target into *image. To change fields, start from a default
// image, read it, change the fields and publish it; an error must stop the change, since the
// defaults would overwrite what the agent published.
Result<PublishedBlock> ReadPublishedSettingsBlock(SettingsBlock* image,
                                                  const PublishTarget& target = {});

}  // namespace cg

#endif  // CG_SECTIONS_SHAREDSWITCHPUBLISHER_H_
