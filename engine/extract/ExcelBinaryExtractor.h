// Excel 97-2003 workbooks (.xls): compound files whose root holds a "Workbook" stream (BIFF8), or
// a "Book" stream (BIFF5, Excel 5.0/95, noted and not read).
//
// How it reads. The Workbook stream is a run of BIFF records (BiffRecords.h): first the workbook
// globals (from a BOF to its EOF), which name the sheets (BOUNDSHEET: where each sheet's records
// start, and its name) and hold the shared string table (SST, BiffStrings.h); then one run of
// records per sheet, each from a BOF to its EOF. Cells are records of their own: strings from the
// SST by index (LABELSST) or inline (LABEL), numbers (NUMBER; RK and MULRK, Excel's packed
// numbers), and the cached text or number of formulas (STRING after FORMULA). The text is, for
// each sheet, its name on a line, then its cells in the order they are stored, tabs between the
// cells of a row and a line break where the row changes. Integers are written without a decimal
// part (card and phone numbers are often numeric cells), other numbers with up to 15 digits.
//
// The content type stays "application/vnd.ms-excel" whatever libmagic said of the container, so
// that file-type rules on "xls" and "ole" apply. An encrypted workbook (FILEPASS) is noted and
// decided on its type and bytes. Every record, string and index is checked against the bytes
// present: a record past the stream's end ends the reading, a cut string table keeps the strings
// before the cut, a cell naming a string that is not there is skipped; each is noted and the
// workbook is decided on the text read.
#ifndef VNDLP_ENGINE_EXTRACT_EXCELBINARYEXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_EXCELBINARYEXTRACTOR_H_

#include "engine/extract/Extractor.h"

namespace vndlp::engine {

class ExcelBinaryExtractor : public ContentExtractor {
 public:
  const char* GetName() const override { return "excel-binary"; }
  bool Accepts(const FileFacts& facts) const override;
  bool Extract(const FileFacts& facts, const EngineLimits& limits,
               ExtractSink& sink) const override;
  std::string RefineMimeType(const FileFacts& facts) const override;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_EXCELBINARYEXTRACTOR_H_
