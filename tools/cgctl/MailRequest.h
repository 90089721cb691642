// The fixed-layout mail description that the Outlook hook puts in the second buffer of command 8:
// six UTF-16LE texts NUL-terminated inside their fields, the attachment count and 260 attachment
// entries (display name, path of the file with the attachment's bytes).
#ifndef CG_TOOLS_CGCTL_MAILREQUEST_H_
#define CG_TOOLS_CGCTL_MAILREQUEST_H_

#include <cstddef>
#include <string>
#include <vector>

namespace cg::cgctl {

inline constexpr size_t kMailAddressField = 1040;  // bytes: 520 UTF-16 units
inline constexpr size_t kMailPathField = 520;      // bytes: 260 UTF-16 units
inline constexpr size_t kMailSenderOffset = 0;
inline constexpr size_t kMailToOffset = 1040;
inline constexpr size_t kMailCcOffset = 2080;
inline constexpr size_t kMailBccOffset = 3120;
inline constexpr size_t kMailSubjectOffset = 4160;
inline constexpr size_t kMailBodyPathOffset = 5200;
inline constexpr size_t kMailCountOffset = 5720;
inline constexpr size_t kMailEntriesOffset = 5722;
inline constexpr size_t kMailEntrySize = 1040;
inline constexpr size_t kMailMaxAttachments = 260;
inline constexpr size_t kMailRequestSize = kMailEntriesOffset + kMailMaxAttachments * kMailEntrySize;

struct MailAttachmentEntry {
  std::string name;  // UTF-8
  std::string path;  // UTF-8, absolute
};

struct MailFields {
  std::string from, to, cc, bcc, subject;  // UTF-8
  std::string bodyPath;                    // UTF-8, empty: no body
  std::vector<MailAttachmentEntry> attachments;
};

// Builds the kMailRequestSize bytes. Answers false with a message naming the field when a text
// does not fit its field (with its terminator) or there are more than 260 attachments.
bool BuildMailRequest(const MailFields& fields, std::string* out, std::string* error);

}  // namespace cg::cgctl

#endif  // CG_TOOLS_CGCTL_MAILREQUEST_H_
