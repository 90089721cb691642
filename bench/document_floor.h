// The floors of the documents benchmark: the least work any reader of a format must do, measured
// with the bare libraries. For a ZIP-based document (Office Open XML, OpenDocument): read the
// file, inflate the XML parts that carry its text (zlib) and walk each once with libxml2's
// streaming reader, touching every text node. For a PDF: pdftotext on the file, its text thrown
// away.
#ifndef CG_BENCH_DOCUMENT_FLOOR_H_
#define CG_BENCH_DOCUMENT_FLOOR_H_

#include <cstdint>
#include <string>

namespace bench {

// Inflates and walks the text parts of the ZIP document at `path`; answers the bytes of text
// seen, or -1 (with `*error` set) when the file is not a ZIP this floor can read.
int64_t ZipXmlFloor(const std::string& path, std::string* error);

// Runs `pdftotext -q path -` with its output sent to /dev/null; answers false (with `*error`
// set) when it could not be started or did not exit 0.
bool PdfToTextFloor(const std::string& path, std::string* error);

}  // namespace bench

#endif  // CG_BENCH_DOCUMENT_FLOOR_H_
