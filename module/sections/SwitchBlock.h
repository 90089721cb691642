// SwitchBlock: the shared-memory section in which the agent publishes one switch byte per
// sub-channel and the encrypted-archive prompt switch. The server's copy of the switches has the
// same size and layout under another name.
//
// Every read opens the section, reads one byte and closes it again. When no agent has published
// the block yet, the first reader creates it (mode 0600, all zeros: every switch off) and it stays
// until the agent rewrites or removes it. Readers never write to it. The bytes are read without a
// lock; a read takes the value of that moment.
//
// The readers log nothing themselves except a refused section (SharedMemoryView): each controller
// logs its own failure and value lines with the fields of SwitchReading. Thread-safe.
#ifndef CG_SECTIONS_SWITCHBLOCK_H_
#define CG_SECTIONS_SWITCHBLOCK_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cg {

struct SwitchBlock {
  static constexpr std::string_view kSectionName = "Global\\3BA63543-49D0-43D6-BFAA-F6E766CC3CBE";
  // The server's copy, read only for a diagnostic line of the Outlook channel.
  static constexpr std::string_view kServerSectionName = "{D0BAC0DD-0456-4C88-93F2-892A002FD018}";

  static constexpr size_t kSize = 108268;
  // One unsigned byte per sub-channel number ("channelitem_id" of the request) 0 to 63.
  static constexpr size_t kChannelSwitchesOffset = 36;
  static constexpr int kChannelCount = 64;
  // Non-zero: ask the user for the password of an encrypted archive before scanning it.
  static constexpr size_t kPromptSwitchOffset = 108264;
  // The Outlook channel's sub-channel number.
  static constexpr int kOutlookChannel = 23;
};

// What one read found.
struct SwitchReading {
  // False when the block could not be created, opened or mapped; value is then 0 and error holds
  // the system error code. True also for a sub-channel outside 0..63, which reads 0 without the
  // block being opened.
  bool mapped = false;
  uint32_t error = 0;
  uint8_t value = 0;
};

// The switch byte of sub-channel `index` in the block `sectionName`.
SwitchReading ReadChannelSwitch(int index,
                                std::string_view sectionName = SwitchBlock::kSectionName);

// The encrypted-archive prompt byte of the block `sectionName`.
SwitchReading ReadPromptSwitch(std::string_view sectionName = SwitchBlock::kSectionName);

// The switch of sub-channel `index`: 0 for an index below 0 or above 63 and when the block cannot
// be mapped. What a value means is the reading controller's business.
uint8_t GetChannelSwitch(int index);

}  // namespace cg

#endif  // CG_SECTIONS_SWITCHBLOCK_H_
