#include "tools/cgctl/MailRequest.h"

#include "support/TextEncoding.h"

namespace cg::cgctl {
namespace {

// Writes `text` as UTF-16LE at `offset`, NUL-terminated inside a field of `fieldBytes`.
bool PutText(std::string* out, size_t offset, size_t fieldBytes, const std::string& text,
             const char* name, std::string* error) {
  const std::u16string wide = Utf8ToUtf16(text);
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

bool BuildMailRequest(const MailFields& fields, std::string* out, std::string* error) {
  out->assign(kMailRequestSize, '\0');
  if (fields.attachments.size() > kMailMaxAttachments) {
    *error = "too many attachments: at most " + std::to_string(kMailMaxAttachments);
    return false;
  }
  if (!PutText(out, kMailSenderOffset, kMailAddressField, fields.from, "--from", error) ||
      !PutText(out, kMailToOffset, kMailAddressField, fields.to, "--to", error) ||
      !PutText(out, kMailCcOffset, kMailAddressField, fields.cc, "--cc", error) ||
      !PutText(out, kMailBccOffset, kMailAddressField, fields.bcc, "--bcc", error) ||
      !PutText(out, kMailSubjectOffset, kMailAddressField, fields.subject, "--subject", error) ||
      !PutText(out, kMailBodyPathOffset, kMailPathField, fields.bodyPath, "--body-file", error)) {
    return false;
  }
  const size_t count = fields.attachments.size();
  (*out)[kMailCountOffset] = static_cast<char>(count & 0xff);
  (*out)[kMailCountOffset + 1] = static_cast<char>(count >> 8);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = kMailEntriesOffset + i * kMailEntrySize;
    if (!PutText(out, entry, kMailPathField, fields.attachments[i].name, "attachment name",
                 error) ||
        !PutText(out, entry + kMailPathField, kMailPathField, fields.attachments[i].path,
                 "attachment path", error)) {
      return false;
    }
  }
  return true;
}

}  // namespace cg::cgctl
