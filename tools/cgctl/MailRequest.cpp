/*
 * Packs a mail's texts and attachment list into one zero-filled buffer of fixed size.
 * BuildMailRequest places each text through PutText, which checks its length, and gives up at the
 * first one that does not fit.
 */
#include "tools/cgctl/MailRequest.h"

#include "support/TextEncoding.h"

namespace cg::cgctl {

using L = MailRequestLayout;  // the layout the Outlook channel parses
namespace {

// Writes `text` as UTF-16LE at `offset`, NUL-terminated inside a field of `fieldBytes`.
bool PutText(std::string* out, size_t offset, size_t fieldBytes, const std::string& text,
             const char* name, std::string* error) {
  const std::u16string wide = Utf8ToUtf16(text);
  // The 1 is the terminator: an 8-byte field holds 3 units, since (3 + 1) * 2 = 8, and refuses 4.
  // A character outside the basic plane takes two units.
  if ((wide.size() + 1) * 2 > fieldBytes) {
    *error = std::string(name) + " is too long: at most " + std::to_string(fieldBytes / 2 - 1) +
             " UTF-16 units";
    return false;
  }
  for (size_t i = 0; i < wide.size(); ++i) {
    (*out)[offset + 2 * i] = static_cast<char>(wide[i] & 0xff);
    (*out)[offset + 2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  return true;  // the rest of the field, terminator included, stays zero
}

}  // namespace

Result<std::string> BuildMailRequest(const MailFields& fields) {
  if (fields.attachments.size() > L::kMaxAttachments) {
    return Status::InvalidArgument("too many attachments: at most " +
                                   std::to_string(L::kMaxAttachments));
  }
  // The zero fill supplies the terminators, the empty fields and the unused entries, so PutText
  // writes only the characters.
  std::string out(L::kFullSize, '\0');
  std::string error;
  if (!PutText(&out, L::kSenderOffset, L::kTextField, fields.from, "--from", &error) ||
      !PutText(&out, L::kToOffset, L::kTextField, fields.to, "--to", &error) ||
      !PutText(&out, L::kCcOffset, L::kTextField, fields.cc, "--cc", &error) ||
      !PutText(&out, L::kBccOffset, L::kTextField, fields.bcc, "--bcc", &error) ||
      !PutText(&out, L::kSubjectOffset, L::kTextField, fields.subject, "--subject", &error) ||
      !PutText(&out, L::kBodyPathOffset, L::kPathField, fields.bodyPath, "--body-file", &error)) {
    return Status::InvalidArgument(error);
  }
  const size_t count = fields.attachments.size();
  // Two bytes, low byte first: 260 attachments are stored as 04 01.
  out[L::kCountOffset] = static_cast<char>(count & 0xff);
  out[L::kCountOffset + 1] = static_cast<char>(count >> 8);
  for (size_t i = 0; i < count; ++i) {
    // Each entry is a name field followed directly by a path field of the same size.
    const size_t entry = L::kEntriesOffset + i * L::kEntrySize;
    if (!PutText(&out, entry, L::kPathField, fields.attachments[i].name, "attachment name",
                 &error) ||
        !PutText(&out, entry + L::kPathField, L::kPathField, fields.attachments[i].path,
                 "attachment path", &error)) {
      return Status::InvalidArgument(error);
    }
  }
  return out;
}

}  // namespace cg::cgctl
