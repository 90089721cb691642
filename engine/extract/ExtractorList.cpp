// The one list of content extractors. A new extractor is added here, in the order it should be
// asked (more specific formats first, plain text last): zip-based documents before archives (a
// docx is a zip; a .doc, .xls or .ppt is a compound file, which no archive reader takes), mail
// before HTML and plain text (a message is text with a header block).
#include "engine/extract/ArchiveExtractor.h"
#include "engine/extract/ExcelBinaryExtractor.h"
#include "engine/extract/Extractor.h"
#include "engine/extract/FileType.h"
#include "engine/extract/HtmlExtractor.h"
#include "engine/extract/MailExtractor.h"
#include "engine/extract/PdfExtractor.h"
#include "engine/extract/PlainTextExtractor.h"
#include "engine/extract/PowerPointBinaryExtractor.h"
#include "engine/extract/RtfExtractor.h"
#include "engine/extract/WordBinaryExtractor.h"
#include "engine/extract/ZipDocumentExtractor.h"

namespace vndlp::engine {
namespace {

const ZipDocumentExtractor& ZipDocument() {
  static const ZipDocumentExtractor kZipDocument;
  return kZipDocument;
}

}  // namespace

const std::vector<const ContentExtractor*>& ExtractorList() {
  const ZipDocumentExtractor& kZipDocument = ZipDocument();
  static const PdfExtractor kPdf;
  static const RtfExtractor kRtf;
  static const WordBinaryExtractor kWordBinary;
  static const ExcelBinaryExtractor kExcelBinary;
  static const PowerPointBinaryExtractor kPowerPointBinary;
  static const MailExtractor kMail;
  static const HtmlExtractor kHtml;
  static const ArchiveExtractor kArchive;
  static const PlainTextExtractor kPlainText;
  static const std::vector<const ContentExtractor*> kList = {
      &kZipDocument,      &kPdf,  &kRtf,  &kWordBinary, &kExcelBinary,
      &kPowerPointBinary, &kMail, &kHtml, &kArchive,    &kPlainText};
  return kList;
}

const ContentExtractor* ChooseExtractor(FileFacts* facts) {
  // With the type unknown, a package whose member names say it is a document (read from its first
  // local header or its central directory) goes to the document extractor without libmagic: the
  // same choice libmagic's answer leads to, without opening the package once more to choose.
  if (facts->mimeType.empty() && StartsAsZipDocument(facts->bytes)) return &ZipDocument();
  if (facts->mimeType.empty()) facts->mimeType = RecognizeMimeType(facts->bytes);
  for (const ContentExtractor* extractor : ExtractorList()) {
    if (extractor->Accepts(*facts)) return extractor;
  }
  return nullptr;
}

}  // namespace vndlp::engine

namespace vndlp::contentextractor {

// The SDK's extractor base: its destructor is the key function, kept with the extractors.
CVnContentExtractor::~CVnContentExtractor() = default;

}  // namespace vndlp::contentextractor
