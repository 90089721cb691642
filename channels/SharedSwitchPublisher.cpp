/*
 * Writes the agent's values into two named shared-memory blocks, one of switch bytes and one
 * holding a settings image. The three public functions differ only in block, size and bytes: each
 * hands a small write step to one helper, which opens the section, grows it, maps it, runs the
 * step, then unmaps and closes. Nothing is kept between calls, so every publish goes through the
 * whole sequence again.
 */
#include "channels/SharedSwitchPublisher.h"

#include <cerrno>
#include <cstring>

#include "platform/LastError.h"
#include "platform/SharedMemory.h"

namespace cg {
namespace {

using platform::ShmAccess;
using platform::ShmResult;

void Explain(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

std::string ErrorText() { return std::strerror(static_cast<int>(platform::GetLastError())); }

// Opens (creating when missing) the section for writing, grows it to `size`, and calls `write`
// with a writable view of `size` bytes.
template <typename Write>
bool WithWritableSection(std::string_view defaultName, size_t size, const PublishTarget& target,
                         std::string* why, Write write) {
  const std::string name =
      target.sectionName.empty() ? std::string(defaultName) : target.sectionName;
  platform::ShmHandle handle;
  ShmResult result = platform::CreateOrOpenSharedMemory(name, size, ShmAccess::kReadWrite,
                                                        &handle, target.ownerUid);
  if (result == ShmResult::kUntrusted) {
    Explain(why, "shared memory " + name + " belongs to another account or is writable by others");
    return false;
  }
  if (result != ShmResult::kOk) {
    Explain(why, "cannot open shared memory " + name + ": " + ErrorText());
    return false;
  }
  void* view = nullptr;
  // Growing comes first because touching mapped pages past the end of a shorter object raises
  // SIGBUS; if it fails, the map is not tried.
  if (platform::GrowSharedMemory(handle, size) != ShmResult::kOk ||
      platform::MapSharedMemory(handle, 0, size, ShmAccess::kReadWrite, &view) != ShmResult::kOk) {
    // The text is built before the close, so it describes the failed grow or map.
    Explain(why, "cannot map shared memory " + name + ": " + ErrorText());
    platform::CloseSharedMemory(&handle);
    return false;
  }
  write(static_cast<uint8_t*>(view));
  platform::UnmapSharedMemory(view, size);
  platform::CloseSharedMemory(&handle);
  return true;
}

bool PublishSwitchByte(size_t offset, uint8_t value, const PublishTarget& target,
                       std::string* why) {
  return WithWritableSection(SwitchBlock::kSectionName, SwitchBlock::kSize, target, why,
                             [&](uint8_t* bytes) {
                               // Stores one byte and leaves its neighbours alone; the offset is
                               // not checked here, so callers must pass one below kSize.
                               static_cast<volatile uint8_t*>(bytes)[offset] = value;
                             });
}

}  // namespace

bool PublishChannelSwitch(int index, uint8_t value, const PublishTarget& target,
                          std::string* why) {
  // Checked before the cast to size_t: index -1 would wrap round to the byte just before the
  // channel switches.
  if (index < 0 || index >= SwitchBlock::kChannelCount) {
    Explain(why, "sub-channel " + std::to_string(index) + " is outside 0 to 63");
    platform::SetLastError(EINVAL);
    return false;
  }
  return PublishSwitchByte(SwitchBlock::kChannelSwitchesOffset + static_cast<size_t>(index), value,
                           target, why);
}

bool PublishPromptSwitch(bool on, const PublishTarget& target, std::string* why) {
  return PublishSwitchByte(SwitchBlock::kPromptSwitchOffset, on ? 1 : 0, target, why);
}

bool PublishSettingsBlock(const SettingsBlock& image, const PublishTarget& target,
                          std::string* why) {
  // The copy length is the constant, so Bytes() must hold at least kSize bytes.
  return WithWritableSection(
      SettingsBlock::kSectionName, SettingsBlock::kSize, target, why,
      [&](uint8_t* bytes) { std::memcpy(bytes, image.Bytes().data(), SettingsBlock::kSize); });
}

}  // namespace cg
