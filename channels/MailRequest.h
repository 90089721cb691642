// MailRequest: the fixed layout in which the Outlook hook describes a mail in the second buffer of
// command 8. The mail's body and attachments are not in the buffer: the hook writes them to files
// and puts the paths there.
//
//   offset  size     field
//        0  1040     sender address            (520 UTF-16LE units, NUL-terminated inside)
//     1040  1040     recipients (To), ";"-separated
//     2080  1040     copy recipients (Cc)
//     3120  1040     blind-copy recipients (Bcc)
//     4160  1040     subject
//     5200   520     path of the file with the body text (260 units); empty: no body
//     5720     2     attachment count, unsigned 16-bit little-endian
//     5722  260 * 1040  attachment entries: display name (520 bytes), path of its file (520 bytes)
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

namespace cg {

struct MailRequestLayout {
  static constexpr size_t kTextField = 1040;  // bytes of an address or subject field
  static constexpr size_t kPathField = 520;   // bytes of a path or name field
  static constexpr size_t kSenderOffset = 0;
  static constexpr size_t kToOffset = 1040;
  static constexpr size_t kCcOffset = 2080;
  static constexpr size_t kBccOffset = 3120;
  static constexpr size_t kSubjectOffset = 4160;
  static constexpr size_t kBodyPathOffset = 5200;
  static constexpr size_t kCountOffset = 5720;
  static constexpr size_t kEntriesOffset = 5722;
  static constexpr size_t kEntrySize = 1040;
  static constexpr size_t kMaxAttachments = 260;
  static constexpr size_t kFullSize = kEntriesOffset + kMaxAttachments * kEntrySize;  // 276122
};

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

// Reads `length` bytes at `buffer`. Answers false, with *why naming the fault, for a missing
// buffer or one too short for the fixed part or for the announced entries.
bool ParseMailRequest(const uint8_t* buffer, size_t length, MailRequestFields* fields,
                      std::string* why);

}  // namespace cg

#endif  // CG_CHANNELS_MAILREQUEST_H_
