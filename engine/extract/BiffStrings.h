// BIFF8 strings: the unicode strings of cells, sheet names and the shared string table (SST).
//
// A string is a character count (16 bits, or 8 for sheet names), a flags byte (bit 0: the chars
// are UTF-16LE, else the low bytes of windows-1252 chars), in the SST optionally a count of
// formatting runs (bit 3) and the size of an extension block (bit 2), then the chars, then the
// runs (4 bytes each) and the extension, both skipped. When the chars go on in a CONTINUE part,
// that part starts with a fresh flags byte and the chars go on in its width; runs and extension
// go on without one.
#ifndef VNDLP_ENGINE_EXTRACT_BIFFSTRINGS_H_
#define VNDLP_ENGINE_EXTRACT_BIFFSTRINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/extract/BiffRecords.h"
#include "engine/extract/TextOutput.h"

namespace vndlp::engine {

enum class BiffStringKind {
  kCell,       // XLUnicodeString: 16-bit count, flags, chars
  kSheetName,  // ShortXLUnicodeString: 8-bit count, flags, chars
  kShared,     // XLUnicodeRichExtendedString: 16-bit count, flags, [runs], [extension size], chars,
               // ...
};

// Reads one string at the cursor as UTF-8. False when it is cut (by the end of the last part or
// an odd byte of UTF-16); *utf8 then holds the chars read before the cut.
bool ReadBiffString(BiffCursor& cursor, BiffStringKind kind, std::string* utf8);

// The strings of an SST record (with its CONTINUE parts), in order. When the table is cut, the
// strings before the cut and *problem, which says how many of how many were read. Stops early once
// `out` wants no more text (the time is up).
std::vector<std::string> ReadSharedStrings(const BiffRecord& sst, TextOutput& out,
                                           std::string* problem);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_BIFFSTRINGS_H_
