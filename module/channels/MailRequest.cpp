#include "channels/MailRequest.h"

#include <algorithm>

namespace cg {
namespace {

using L = MailRequestLayout;

// The UTF-16LE text of the field at `offset`, up to its first NUL or the field's end.
// REQUIRES: offset + fieldBytes <= the buffer's length.
std::u16string FieldText(const uint8_t* buffer, size_t offset, size_t fieldBytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < fieldBytes; i += 2) {
    const char16_t unit = char16_t(buffer[offset + i] | (buffer[offset + i + 1] << 8));
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace

Result<MailRequestFields> ParseMailRequest(const uint8_t* buffer, size_t length) {
  if (buffer == nullptr) return Status::InvalidArgument("no mail buffer");
  if (length < L::kEntriesOffset) {
    return Status::InvalidArgument("mail buffer of " + std::to_string(length) +
                                   " bytes, shorter than its fixed part (" +
                                   std::to_string(L::kEntriesOffset) + ")");
  }
  MailRequestFields parsed;
  MailRequestFields* fields = &parsed;
  fields->announcedCount = uint16_t(buffer[L::kCountOffset] | (buffer[L::kCountOffset + 1] << 8));
  const size_t count = std::min<size_t>(fields->announcedCount, L::kMaxAttachments);
  const size_t needed = L::kEntriesOffset + count * L::kEntrySize;
  if (length < needed) {
    return Status::InvalidArgument("mail buffer of " + std::to_string(length) +
                                   " bytes, too short for " + std::to_string(count) +
                                   " attachment entries (" + std::to_string(needed) + ")");
  }
  fields->sender = FieldText(buffer, L::kSenderOffset, L::kTextField);
  fields->to = FieldText(buffer, L::kToOffset, L::kTextField);
  fields->cc = FieldText(buffer, L::kCcOffset, L::kTextField);
  fields->bcc = FieldText(buffer, L::kBccOffset, L::kTextField);
  fields->subject = FieldText(buffer, L::kSubjectOffset, L::kTextField);
  fields->bodyPath = FieldText(buffer, L::kBodyPathOffset, L::kPathField);
  fields->attachments.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = L::kEntriesOffset + i * L::kEntrySize;
    fields->attachments.push_back({FieldText(buffer, entry, L::kPathField),
                                   FieldText(buffer, entry + L::kPathField, L::kPathField)});
  }
  return parsed;
}

}  // namespace cg
