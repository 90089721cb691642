// MailRequest: the Outlook channel's parser of the mail description in the second buffer of
// command 8 (its layout: host/rpc/MailRequestLayout.h).
//
// The parser reads only inside the buffer it is given: a buffer shorter than the fixed part, or
// than the entries its count announces (at most 260 are read), is refused. A text without a NUL
// ends at its field's end. Threads: any.
#ifndef CG_CHANNELS_MAILREQUEST_H_
#define CG_CHANNELS_MAILREQUEST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Status.h"
#include "rpcclient/MailRequestLayout.h"

namespace cg {

// What the buffer holds, as UTF-16 texts.
struct MailRequestFields {
  std::u16string sender, to, cc, bcc, subject;
  std::u16string bodyPath;
  struct Attachment {
    std::u16string name;
    std::u16string path;
  };
  std::vector<Attachment> attachments;  // as many as the count says, at most 260
  uint16_t announcedCount = 0;          // the count as the buffer gave it
};

// Reads `length` bytes at `buffer`. Answers an invalid-argument status naming the fault for a
// missing buffer or one too short for the fixed part or for the announced entries.
Result<MailRequestFields> ParseMailRequest(const uint8_t* buffer, size_t length);

}  // namespace cg

#endif  // CG_CHANNELS_MAILREQUEST_H_
