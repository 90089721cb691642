// E-mail messages (.eml, message/rfc822): the addresses, the subject and the readable body become
// the text below the message; attachments and attached messages become files one level deeper,
// recognized and extracted in turn.
//
// How a message is read. The header block gives From, To, Cc and Subject (encoded words decoded).
// The body is walked as a MIME tree: multipart bodies are split at their boundaries (at most 16
// levels deep, at most max_archive_members parts); of a multipart/alternative the plain-text part
// is read when there is one, else the HTML part; text parts are decoded from their transfer
// encoding and charset (legacy charsets through the text decoder), HTML parts are read like HTML
// files; every part with a file name, marked as an attachment, or of a non-text type is an
// attached file, and message/rfc822 parts are attached messages. Attachments are decoded within
// the file and total limits; an attachment cut by a limit is noted and not scanned.
#ifndef VNDLP_ENGINE_EXTRACT_MAILEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_MAILEXTRACTOR_H_

#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class MailExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "mail"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_MAILEXTRACTOR_H_
