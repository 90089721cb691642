// MailRecord: one outgoing mail as the Outlook controller works on it. The handler reads the
// mail's body and attachment files (named in the MailRequest) into a wide record; CopyMailRecord
// makes the narrow record (ANSI code page) that the scan job works on and owns.
//
// Attachment bytes are held by shared reference: the narrow record of a job keeps them alive for
// as long as it needs them and frees them on every way out, whichever thread the job runs on.
// Attachments that are big (above the agent's big-file limit) are measured but never read: the
// whole mail passes unscanned anyway.
//
// Files are read only when they are regular files, and never beyond the size they had when
// opened. Threads: any; records are not shared between threads except by handing one over.
#ifndef CG_CHANNELS_MAILRECORD_H_
#define CG_CHANNELS_MAILRECORD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/MailRequest.h"

namespace cg {

using MailBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct MailAttachment {
  std::u16string name;
  std::u16string path;     // the file the hook wrote
  MailBytes bytes;         // null for a big attachment (not read)
  uint64_t fileSize = 0;   // of the file when it was opened
  bool big = false;        // above the big-file limit: the mail passes unscanned
  bool reportBig = false;  // its unscanned release is reported
};

struct MailRecord {
  std::u16string sender, to, cc, bcc, subject, body;
  std::vector<MailAttachment> attachments;
};

struct NarrowMailAttachment {
  std::string name;  // ANSI code page, or code page 936 on English (United States) systems
  std::string path;  // ANSI code page
  MailBytes bytes;
  uint64_t fileSize = 0;
  bool big = false;
  bool reportBig = false;
};

struct NarrowMailRecord {
  std::string sender, to, cc, bcc, subject, body;  // ANSI code page
  std::vector<NarrowMailAttachment> attachments;
};

// The largest body text read; longer bodies are read up to this size.
inline constexpr uint64_t kMaxMailBodyBytes = 256ull * 1024 * 1024;

// Builds the wide record from the parsed buffer: the five texts, the body file's text (ANSI code
// page, up to its first NUL; empty when there is no body file or it cannot be read) and every
// attachment (an unreadable attachment file gives an empty attachment, logged).
MailRecord ReadMailRecord(const MailRequestFields& fields);

// The narrow copy the scan job owns. An attachment whose record cannot be made is left out
// (logged). `synchronous` only names the job it is made for.
std::unique_ptr<NarrowMailRecord> CopyMailRecord(const MailRecord& record, bool synchronous);

// The ";"-separated addresses with blanks around each address and empty entries removed, joined by
// ";" ("a@x.cn; b@y.cn;" gives "a@x.cn;b@y.cn"); a text without ";" is one address.
std::string NormaliseRecipients(const std::string& addresses);

}  // namespace cg

#endif  // CG_CHANNELS_MAILRECORD_H_
