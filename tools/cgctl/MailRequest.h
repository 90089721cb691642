// The fixed-layout mail description that the Outlook hook puts in the second buffer of command 8:
// six UTF-16LE texts NUL-terminated inside their fields, the attachment count and 260 attachment
// entries (display name, path of the file with the attachment's bytes).
#ifndef CG_TOOLS_CGCTL_MAILREQUEST_H_
#define CG_TOOLS_CGCTL_MAILREQUEST_H_

#include <cstddef>
#include <string>
#include <vector>

#include "base/Status.h"
#include "rpcclient/MailRequestLayout.h"

namespace cg::cgctl {

// The layout the Outlook channel parses: one declaration, beside the RPC client, for both.
inline constexpr size_t kMailRequestSize = MailRequestLayout::kFullSize;

struct MailAttachmentEntry {
  std::string name;  // UTF-8
  std::string path;  // UTF-8, absolute
};

struct MailFields {
  std::string from, to, cc, bcc, subject;  // UTF-8
  std::string bodyPath;                    // UTF-8, empty: no body
  std::vector<MailAttachmentEntry> attachments;
};

// Builds the kMailRequestSize bytes. Answers invalid argument with a message naming the field
// when a text does not fit its field (with its terminator) or there are more than 260 attachments.
Result<std::string> BuildMailRequest(const MailFields& fields);

}  // namespace cg::cgctl

#endif  // CG_TOOLS_CGCTL_MAILREQUEST_H_
