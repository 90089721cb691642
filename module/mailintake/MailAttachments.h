// Mail attachment intake: the attachments of one mail become root files of a scan input.
//
// An attachment that an administrator released (the send-count ledger still grants it uses) is
// left out and reported to the caller, who takes one use off it once the mail has passed. An
// attachment held in memory is also written to a temporary file of its own (TempFileWriter), so
// that the engine and the archive inspection can open it by path; its root file carries both the
// bytes and that path. Base64 attachments can be decoded first (OpenSSL's decoder).
//
// Threads: any thread; the call works on its own objects (the ledger is thread-safe).
#ifndef CG_MAILINTAKE_MAILATTACHMENTS_H_
#define CG_MAILINTAKE_MAILATTACHMENTS_H_

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Common/VnDLP.h"
#include "ledger/WhitelistItem.h"

namespace cg {

class SendCountLedger;

// Attachment name -> path of a file on disk that already holds it (both narrow, ANSI code page).
using MailFileMap = std::map<std::string, std::string>;
// Attachment name (narrow, ANSI code page) -> its bytes, owned by the caller. Key order is the
// byte order of the names. A mail may carry two attachments of the same name (two files called
// "report.pdf", or names that read the same once narrowed): both are kept, in the order given,
// and both are scanned.
using MailAttachmentMap = std::multimap<std::string, std::string_view>;

// The root files the intake made, and the decoded buffers they point into. The scan input refers
// to these objects: keep this alive until the scan and the reading of its output are over.
// Objects keep their addresses.
struct MailRootFiles {
  std::deque<vndlp::common::CVnRootFile> files;
  std::deque<std::vector<uint8_t>> decoded;
};

// Turns every attachment into a root file of `input`, in the key order of `attachments`:
// released attachments go to *released instead (one item each, in the same order). The bytes of
// `attachments` must outlive the scan. With `decode` the bytes are Base64 text (RFC 4648, "+"
// and "/"; line breaks allowed) and are decoded first; a text that decodes to nothing gives an
// empty attachment, which is still scanned. `ledger` is the send-count ledger to ask (null: the
// process-wide one).
void AddMailAttachments(const MailFileMap& fileMap, vndlp::wrapper::CVnInput& input,
                        const MailAttachmentMap& attachments, MailRootFiles* rootFiles,
                        std::list<WhitelistItem>* released, bool decode,
                        SendCountLedger* ledger = nullptr);

// Base64 text (RFC 4648 alphabet, padding as written, line breaks and blanks between groups
// allowed) to bytes; false for text that is not Base64. Exposed for tests.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* bytes);

}  // namespace cg

#endif  // CG_MAILINTAKE_MAILATTACHMENTS_H_
