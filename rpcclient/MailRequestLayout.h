// The fixed layout in which the Outlook hook describes a mail in the second buffer of command 8.
// The hook side (and cgctl, which speaks for it) writes it; the Outlook channel parses it. The
// mail's body and attachments are not in the buffer: the hook writes them to files and puts the
// paths there.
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
#ifndef CG_HOST_RPC_MAILREQUESTLAYOUT_H_
#define CG_HOST_RPC_MAILREQUESTLAYOUT_H_

#include <cstddef>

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

}  // namespace cg

#endif  // CG_HOST_RPC_MAILREQUESTLAYOUT_H_
