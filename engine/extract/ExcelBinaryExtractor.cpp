/*
 * Turns the Workbook stream of an .xls file into plain text. Extract opens the container, reads
 * the stream under the byte limits and feeds its records one at a time to WorkbookReader, which
 * carries what later records need: nesting depth, sheet names, shared strings and the row of the
 * last formula. SheetText then places names and cells in the output. The globals have to come
 * before the sheets, since names and strings are looked up in what they left behind. Encrypted or
 * non-BIFF8 input ends the walk with a note and false.
 */
#include "engine/extract/ExcelBinaryExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/extract/BiffRecords.h"
#include "engine/extract/BiffStrings.h"
#include "engine/extract/CompoundDocument.h"
#include "engine/extract/LittleEndian.h"
#include "engine/extract/TextOutput.h"

namespace vndlp::engine {
namespace {

constexpr char16_t kBiff8Stream[] = u"Workbook";
constexpr char16_t kBiff5Stream[] = u"Book";
constexpr uint16_t kBiff8Version = 0x0600;
constexpr uint16_t kGlobals = 0x0005;
constexpr uint64_t kCellHeaderBytes = 6;  // row, column, format

// A number as a cell shows it in the text: integers whole, others with up to 15 digits.
std::string FormatNumber(double value) {
  // Infinities and NaN become empty text.
  if (!std::isfinite(value)) return {};
  // Whole numbers avoid %.15g, which would write 1234567890123456 as 1.23456789012346e+15 and lose
  // its digits. The bound lies below the int64_t maximum of about 9.22e18, beyond which the cast
  // is undefined.
  if (value == std::trunc(value) && std::fabs(value) < 9.0e18)
    return std::to_string(static_cast<int64_t>(value));
  char text[32];
  std::snprintf(text, sizeof(text), "%.15g", value);
  return text;
}

double DoubleOf(uint64_t bits) {
  double value = 0;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// An RK value: a 30-bit signed integer or the top 30 bits of a double, optionally divided by 100.
double RkNumber(uint32_t rk) {
  // Bit 1 picks the integer form, bit 0 the division. Example: 49383 is 12345 * 4 + 3, so the
  // shift gives 12345 and the result is 123.45. The cast to signed comes before the shift to keep
  // negative values negative.
  double value = (rk & 0x2) != 0 ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                                 : DoubleOf(uint64_t(rk & 0xFFFFFFFCu) << 32);
  return (rk & 0x1) != 0 ? value / 100 : value;
}

// Lays the cells of the sheets out as text: a sheet's name on its own line, tabs between the
// cells of a row, a line break where the row changes.
class SheetText {
 public:
  explicit SheetText(TextOutput& out) : m_out(out) {}
  bool Sheet(const std::string& name) {
    m_out.Break();
    // Forgets the row, so that a sheet starting at the row number where the last one ended does
    // not continue that line.
    m_hasRow = false;
    if (name.empty()) return m_out.Wanted();
    const bool wanted = m_out.Append(name);
    m_out.Break();
    return wanted;
  }
  bool Cell(uint16_t row, std::string_view text) {
    // Only the previous cell's row is compared, so a row whose cells are stored apart is spread
    // over several lines. `m_hasRow` is needed because 0 is a real row number.
    if (m_hasRow && row == m_row) {
      m_out.Separate('\t');
    } else {
      m_out.Break();
    }
    m_hasRow = true;
    m_row = row;
    return m_out.Append(text);
  }

 private:
  TextOutput& m_out;
  bool m_hasRow = false;
  uint16_t m_row = 0;
};

// What one walk of the Workbook stream keeps between records.
class WorkbookReader {
 public:
  explicit WorkbookReader(TextOutput& out) : m_out(out), m_text(out) {}

  // Handles one record; false once the reading should stop (encrypted, not BIFF8, no more text
  // wanted).
  bool Handle(const BiffRecord& record);
  // Notes what was skipped on the way.
  void Finish();
  bool Encrypted() const { return m_encrypted; }
  bool NotBiff8() const { return m_notBiff8; }

 private:
  bool Bof(const BiffRecord& record);
  void BoundSheet(const BiffRecord& record);
  bool Cell(const BiffRecord& record);
  bool MulRk(std::string_view data);
  bool SharedStringCell(uint16_t row, std::string_view data);

  TextOutput& m_out;
  SheetText m_text;
  int m_depth = 0;  // BOF-EOF nesting: charts inside a sheet have their own
  bool m_inGlobals = false;
  bool m_encrypted = false;
  bool m_notBiff8 = false;
  std::map<uint64_t, std::string> m_sheetNames;  // by the offset of the sheet's BOF
  // The fallback for a sheet whose BOF offset matches no entry of the map: names are then taken by
  // position.
  std::vector<std::string> m_namesInOrder;
  size_t m_uSheets = 0;
  std::vector<std::string> m_shared;
  bool m_sstSeen = false;
  uint64_t m_uMissingShared = 0;
  // A STRING record carries no row, so the formula before it leaves its own here.
  uint16_t m_formulaRow = 0;
};

bool WorkbookReader::Bof(const BiffRecord& record) {
  uint16_t version = 0, type = 0;
  ReadLittleEndian(record.parts[0], 0, &version);
  ReadLittleEndian(record.parts[0], 2, &type);
  // Counts the nested BOF before returning, so that its EOF brings the depth back to the sheet.
  // Nested ones neither start a sheet nor have their version tested.
  if (m_depth++ > 0) return true;
  if (version != kBiff8Version) {
    m_notBiff8 = true;
    return false;
  }
  m_inGlobals = type == kGlobals;
  if (m_inGlobals) return true;
  auto named = m_sheetNames.find(record.offset);
  // One branch is a temporary, so the expression yields a copy, and the reference keeps that copy
  // alive to the end of the function.
  const std::string& name = named != m_sheetNames.end()         ? named->second
                            : m_uSheets < m_namesInOrder.size() ? m_namesInOrder[m_uSheets]
                                                                : std::string();
  // Counted even when the name was found by offset, to keep the fallback by position in step.
  ++m_uSheets;
  return m_text.Sheet(name);
}

void WorkbookReader::BoundSheet(const BiffRecord& record) {
  uint32_t offset = 0;
  BiffCursor cursor(record.parts, 6);  // after the offset, visibility and sheet type
  std::string name;
  if (!ReadLittleEndian(record.parts[0], 0, &offset) ||
      !ReadBiffString(cursor, BiffStringKind::kSheetName, &name)) {
    m_out.Note("a sheet's name at offset " + std::to_string(record.offset) + " is cut");
  }
  // emplace keeps the first name for a repeated offset, while the ordered list takes each one, cut
  // or empty, so that positions still match the sheets.
  m_sheetNames.emplace(offset, name);
  m_namesInOrder.push_back(std::move(name));
}

bool WorkbookReader::SharedStringCell(uint16_t row, std::string_view data) {
  uint32_t index = 0;
  // Here and in the other cell readers, true means go on: a record too short for its value is
  // skipped and does not end the walk.
  if (!ReadLittleEndian(data, kCellHeaderBytes, &index)) return true;
  if (index >= m_shared.size()) {
    ++m_uMissingShared;
    return true;
  }
  return m_text.Cell(row, m_shared[index]);
}

bool WorkbookReader::MulRk(std::string_view data) {
  // row, first column, then (format, RK) pairs, then the last column.
  uint16_t row = 0;
  if (!ReadLittleEndian(data, 0, &row) || data.size() < 6) return true;
  // Six bytes are fixed (row, first and last column) and each pair takes six: 24 bytes hold 3
  // pairs, whose RK values start at 6, 12 and 18.
  const uint64_t pairs = (data.size() - 6) / 6;
  for (uint64_t i = 0; i < pairs; ++i) {
    uint32_t rk = 0;
    if (!ReadLittleEndian(data, 4 + 6 * i + 2, &rk)) break;
    if (!m_text.Cell(row, FormatNumber(RkNumber(rk)))) return false;
  }
  return true;
}

bool WorkbookReader::Cell(const BiffRecord& record) {
  const std::string_view data = record.parts[0];
  uint16_t row = 0;
  // A STRING record starts with its text, so its first bytes must not be taken for a row.
  if (record.type != biff::kString && !ReadLittleEndian(data, 0, &row)) return true;
  uint64_t bits = 0;
  uint32_t rk = 0;
  switch (record.type) {
    case biff::kLabelSst: return SharedStringCell(row, data);
    case biff::kLabel: {
      BiffCursor cursor(record.parts, kCellHeaderBytes);
      std::string text;
      ReadBiffString(cursor, BiffStringKind::kCell, &text);  // a cut label keeps what was read
      return m_text.Cell(row, text);
    }
    case biff::kNumber:
      return !ReadLittleEndian(data, kCellHeaderBytes, &bits) ||
             m_text.Cell(row, FormatNumber(DoubleOf(bits)));
    case biff::kRk:
      return !ReadLittleEndian(data, kCellHeaderBytes, &rk) ||
             m_text.Cell(row, FormatNumber(RkNumber(rk)));
    case biff::kMulRk: return MulRk(data);
    case biff::kFormula:
      // The cached result: a number, unless its top 16 bits are 0xFFFF (text follows in STRING).
      m_formulaRow = row;
      // `m_formulaRow` is set before this return because a STRING record may follow and needs it.
      // If none follows, the formula leaves no text.
      if (!ReadLittleEndian(data, kCellHeaderBytes, &bits) || (bits >> 48) == 0xFFFF) return true;
      return m_text.Cell(row, FormatNumber(DoubleOf(bits)));
    case biff::kString: {
      BiffCursor cursor(record.parts, 0);
      std::string text;
      ReadBiffString(cursor, BiffStringKind::kCell, &text);
      return m_text.Cell(m_formulaRow, text);
    }
    default: return true;
  }
}

bool WorkbookReader::Handle(const BiffRecord& record) {
  switch (record.type) {
    case biff::kBof: return Bof(record);
    case biff::kEof:
      // A stray EOF must not push the depth below zero, or the next BOF would not bring it to 1
      // and its cells would be ignored.
      if (m_depth > 0) --m_depth;
      return true;
    case biff::kFilePass: m_encrypted = true; return false;
    default: break;
  }
  if (m_depth != 1) return m_out.Wanted();  // outside a sheet, or inside a chart
  if (m_inGlobals) {
    if (record.type == biff::kBoundSheet) BoundSheet(record);
    // Only the first table is taken; a second would replace the strings that cell indexes refer
    // to.
    if (record.type == biff::kSst && !m_sstSeen) {
      m_sstSeen = true;
      std::string problem;
      m_shared = ReadSharedStrings(record, m_out, &problem);
      if (!problem.empty()) m_out.Note(problem);
    }
    return m_out.Wanted();
  }
  return Cell(record) && m_out.Wanted();
}

void WorkbookReader::Finish() {
  // One note with the total stands for all skipped cells.
  if (m_uMissingShared > 0) {
    m_out.Note(std::to_string(m_uMissingShared) +
               " cells name a shared string that is not in the table (" +
               std::to_string(m_shared.size()) + " strings); they are skipped");
  }
}

}  // namespace

bool ExcelBinaryExtractor::Accepts(const FileFacts& facts) const {
  // The older stream name is accepted too, so that Extract can note such a workbook.
  return HasRootStream(facts.bytes, kBiff8Stream) || HasRootStream(facts.bytes, kBiff5Stream);
}

std::string ExcelBinaryExtractor::RefineMimeType(const FileFacts&) const {
  return "application/vnd.ms-excel";
}

bool ExcelBinaryExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                                   ExtractSink& sink) const {
  const std::string what = "xls \"" + std::string(facts.name) + "\"";
  std::string problem;
  std::unique_ptr<CompoundFile> file = CompoundFile::Open(facts.bytes, &problem);
  if (file == nullptr) {
    sink.Note(what + ": " + problem + "; scanned as it is");
    return false;
  }
  const CompoundStream* book = file->FindStream(kBiff8Stream);
  // Relies on Accepts having found one of the two names: without the first, it is the BIFF5 one.
  if (book == nullptr) {
    sink.Note(
        what +
        ": an Excel 5.0/95 workbook (BIFF5); its text is not extracted, the file is decided on its type and bytes");
    return false;
  }
  if (!file->Warning().empty())
    sink.Note(what + ": the compound file is damaged: " + file->Warning());
  const uint64_t cap = std::min(limits.maxFileBytes, sink.RemainingBytes());
  const std::string stream = ReadDocumentStream(*file, *book, cap, what, sink);

  TextOutput out(limits, sink, what);
  WorkbookReader reader(out);
  BiffRecordReader records(stream);
  BiffRecord record;
  // Next fills `record` before Handle sees it; the loop ends at the last readable record or when
  // Handle answers false.
  while (records.Next(&record) && reader.Handle(record)) {
  }
  // Handle also answers false when no more text is wanted. That is a success, so the flags are
  // what tell the two failures apart from it.
  if (reader.Encrypted()) {
    sink.Note(what +
              ": encrypted; its text is not extracted, the file is decided on its type and bytes");
    return false;
  }
  if (reader.NotBiff8()) {
    sink.Note(
        what +
        ": not a BIFF8 (Excel 97-2003) workbook; its text is not extracted, the file is decided on its type and bytes");
    return false;
  }
  if (!records.Problem().empty())
    out.Note("the Workbook stream is damaged: " + records.Problem() +
             "; the text before it is read");
  reader.Finish();
  return true;
}

}  // namespace vndlp::engine
