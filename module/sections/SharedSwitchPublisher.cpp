/*
 * Writes the switch and settings sections and reads them back. Each public function names a
 * section and its layout size and supplies a callback; WithWritableSection or WithPublishedSection
 * opens and maps the section, runs the callback on the mapped bytes and cleans up. Writing may
 * create or grow a section, while reading does neither. A failure before the callback returns
 * early, so neither the section's fields nor the caller's output receive new values.
 */
#include "sections/SharedSwitchPublisher.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "platform/LastError.h"
#include "platform/SharedMemory.h"

namespace cg {
namespace {

using platform::ShmAccess;
using platform::ShmResult;

// Reports whatever error the thread recorded last, so call it before other work that may record a
// new one.
std::string ErrorText() { return std::strerror(static_cast<int>(platform::GetLastError())); }

std::string SectionName(std::string_view defaultName, const PublishTarget& target) {
  return target.sectionName.empty() ? std::string(defaultName) : target.sectionName;
}

// The reason for a section that could not be opened.
std::string OpenFailure(ShmResult result, const std::string& name) {
  if (result == ShmResult::kUntrusted) {
    return "shared memory " + name + " belongs to another account or is writable by others";
  }
  return "cannot open shared memory " + name + ": " + ErrorText();
}

// Expects a failed result: whatever is not kUntrusted becomes an I/O error, so callers deal with
// kOk, and the reader with kNotFound, beforehand.
Status OpenFailureStatus(ShmResult result, const std::string& name) {
  if (result == ShmResult::kUntrusted) return Status::PermissionDenied(OpenFailure(result, name));
  return Status::IoError(OpenFailure(result, name));
}

// Opens (creating when missing) the section for writing, grows it to `size`, and calls `write`
// with a writable view of `size` bytes.
template <typename Write>
Status WithWritableSection(std::string_view defaultName, size_t size, const PublishTarget& target,
                           Write write) {
  const std::string name = SectionName(defaultName, target);
  platform::ShmHandle handle;
  ShmResult result = platform::CreateOrOpenSharedMemory(name, size, ShmAccess::kReadWrite, &handle,
                                                        target.ownerUid);
  if (result != ShmResult::kOk) return OpenFailureStatus(result, name);
  void* view = nullptr;
  // Growing comes before mapping because an existing section may be shorter than the layout. The
  // || stops at the first failing step, so the error text below belongs to that step.
  if (platform::GrowSharedMemory(handle, size) != ShmResult::kOk ||
      platform::MapSharedMemory(handle, 0, size, ShmAccess::kReadWrite, &view) != ShmResult::kOk) {
    // Built before the handle is closed, since closing could change the last error that ErrorText
    // reads.
    Status failure = Status::IoError("cannot map shared memory " + name + ": " + ErrorText());
    platform::CloseSharedMemory(&handle);
    return failure;
  }
  // The callback must stay within `size` bytes and must not keep the pointer, which is unmapped
  // next. It answers nothing, so once it has run the publish counts as done.
  write(static_cast<uint8_t*>(view));
  platform::UnmapSharedMemory(view, size);
  platform::CloseSharedMemory(&handle);
  return Status::Ok();
}

// Opens the existing section for reading (never creating it) and calls `read` with a view of
// `size` bytes.
template <typename Read>
Result<PublishedBlock> WithPublishedSection(std::string_view defaultName, size_t size,
                                            const PublishTarget& target, Read read) {
  const std::string name = SectionName(defaultName, target);
  platform::ShmHandle handle;
  ShmResult result = platform::OpenSharedMemory(name, ShmAccess::kRead, &handle, target.ownerUid);
  // A missing section is an ordinary answer here, not an error, and leaves before `read` can touch
  // the output.
  if (result == ShmResult::kNotFound) return PublishedBlock::kNotPublished;
  if (result != ShmResult::kOk) return OpenFailureStatus(result, name);
  void* view = nullptr;
  result = platform::MapSharedMemory(handle, 0, size, ShmAccess::kRead, &view);
  // A mapping outlives the descriptor it was made from, so the view stays readable after this
  // close.
  platform::CloseSharedMemory(&handle);
  // With no grow step on this path, a short section is reported instead of being read as if zeros
  // followed it.
  if (result == ShmResult::kTooShort) {
    return Status::Corrupt("shared memory " + name + " is shorter than its " +
                           std::to_string(size) + " bytes");
  }
  if (result != ShmResult::kOk) {
    return Status::IoError("cannot map shared memory " + name + ": " + ErrorText());
  }
  read(static_cast<const uint8_t*>(view));
  platform::UnmapSharedMemory(view, size);
  return PublishedBlock::kPublished;
}

// Stores just the one byte, so publishers setting different channels do not overwrite each other.
// volatile keeps the compiler from dropping or merging the store; it does not order it against
// other memory.
Status PublishSwitchByte(size_t offset, uint8_t value, const PublishTarget& target) {
  return WithWritableSection(
      SwitchBlock::kSectionName, SwitchBlock::kSize, target,
      [&](uint8_t* bytes) { static_cast<volatile uint8_t*>(bytes)[offset] = value; });
}

}  // namespace

Status PublishChannelSwitch(int index, uint8_t value, const PublishTarget& target) {
  // Tested while still signed: cast to size_t, -1 would wrap and point before the first switch.
  if (index < 0 || index >= SwitchBlock::kChannelCount) {
    // No system call has failed at this point, so the code is set by hand to match the returned
    // status.
    platform::SetLastError(EINVAL);
    return Status::InvalidArgument("sub-channel " + std::to_string(index) + " is outside 0 to 63");
  }
  return PublishSwitchByte(SwitchBlock::kChannelSwitchesOffset + static_cast<size_t>(index), value,
                           target);
}

Status PublishPromptSwitch(bool on, const PublishTarget& target) {
  return PublishSwitchByte(SwitchBlock::kPromptSwitchOffset, on ? 1 : 0, target);
}

// Copies the full layout, so a field that another publisher changed after `image` was read goes
// back to the value in `image`.
Status PublishSettingsBlock(const SettingsBlock& image, const PublishTarget& target) {
  return WithWritableSection(
      SettingsBlock::kSectionName, SettingsBlock::kSize, target,
      [&](uint8_t* bytes) { std::memcpy(bytes, image.Bytes().data(), SettingsBlock::kSize); });
}

Result<PublishedBlock> ReadPublishedSwitches(PublishedSwitches* switches,
                                             const PublishTarget& target) {
  return WithPublishedSection(
      SwitchBlock::kSectionName, SwitchBlock::kSize, target, [&](const uint8_t* bytes) {
        // The length comes from the destination array, whose kChannelCount elements are one byte
        // each.
        std::memcpy(switches->channels.data(), bytes + SwitchBlock::kChannelSwitchesOffset,
                    switches->channels.size());
        switches->prompt = bytes[SwitchBlock::kPromptSwitchOffset];
      });
}

Result<PublishedBlock> ReadPublishedSettingsBlock(SettingsBlock* image,
                                                  const PublishTarget& target) {
  return WithPublishedSection(
      SettingsBlock::kSectionName, SettingsBlock::kSize, target, [&](const uint8_t* bytes) {
        // The fixed-size span does not check the pointer's range; the mapping of kSize bytes made
        // before this callback is what guarantees it.
        image->SetBytes(
            std::span<const uint8_t, SettingsBlock::kSize>(bytes, SettingsBlock::kSize));
      });
}

}  // namespace cg
