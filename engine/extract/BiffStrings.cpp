/*
 * Decodes BIFF strings to UTF-8 from a cursor that may cross CONTINUE parts. ReadBiffString takes
 * the count and flags, decodes the chars part by part, then skips the formatting data so that the
 * cursor stands at the next string. ReadSharedStrings depends on that position to read the table
 * in sequence, and ends at the first cut string.
 */
#include "engine/extract/BiffStrings.h"

#include <algorithm>

#include "engine/text/TextDecoder.h"

namespace vndlp::engine {
namespace {

constexpr uint8_t kHighByte = 0x01;
constexpr uint8_t kExtended = 0x04;
constexpr uint8_t kRich = 0x08;
constexpr uint64_t kMinStringBytes = 3;  // count and flags of an empty string

}  // namespace

bool ReadBiffString(BiffCursor& cursor, BiffStringKind kind, std::string* utf8) {
  uint16_t count = 0;
  uint8_t shortCount = 0, flags = 0;
  if (kind == BiffStringKind::kSheetName) {
    if (!cursor.Read(&shortCount)) return false;
    count = shortCount;
  } else if (!cursor.Read(&count)) {
    return false;
  }
  if (!cursor.Read(&flags)) return false;
  uint16_t runs = 0;
  uint32_t extension = 0;
  // Other kinds have no such fields, so their bits are ignored and both sizes stay 0, which makes
  // the final skip a no-op.
  if (kind == BiffStringKind::kShared) {
    if ((flags & kRich) != 0 && !cursor.Read(&runs)) return false;
    if ((flags & kExtended) != 0 && !cursor.Read(&extension)) return false;
  }
  bool wide = (flags & kHighByte) != 0;
  uint64_t left = count;
  while (left > 0) {
    if (cursor.LeftInPart() == 0) {
      // The chars go on in the next part, which names their width anew.
      uint8_t partFlags = 0;
      if (!cursor.NextPart() || !cursor.ReadByte(&partFlags)) return false;
      wide = (partFlags & kHighByte) != 0;
      continue;
    }
    const uint64_t unit = wide ? 2 : 1;
    // With 10 wide chars due and 12 bytes left in the part, 6 are decoded now and 4 wait for the
    // next part.
    const uint64_t chars = std::min(left, cursor.LeftInPart() / unit);
    if (chars == 0) return false;  // half a UTF-16 char before the part's end
    utf8->append(text::Decode(cursor.Take(chars * unit), wide ? "utf-16le" : "windows-1252").utf8);
    left -= chars;
  }
  // Widened to 64 bits first, since the run bytes plus a large extension size can exceed 32 bits.
  return cursor.Skip(4 * uint64_t(runs) + extension);
}

std::vector<std::string> ReadSharedStrings(const BiffRecord& sst, TextOutput& out,
                                           std::string* problem) {
  std::vector<std::string> strings;
  uint32_t total = 0, unique = 0;
  BiffCursor cursor(sst.parts, 0);
  if (!cursor.Read(&total) || !cursor.Read(&unique)) {
    *problem = "its shared string table is cut before its counts";
    return strings;
  }
  uint64_t bytes = 0;
  for (std::string_view part : sst.parts) bytes += part.size();
  // The count comes from the file, so the reservation is bounded by what the data can hold: 300
  // bytes reserve at most 100 strings, whatever the count says.
  strings.reserve(static_cast<size_t>(std::min<uint64_t>(unique, bytes / kMinStringBytes)));
  for (uint32_t i = 0; i < unique && out.Wanted(); ++i) {
    std::string utf8;
    if (!ReadBiffString(cursor, BiffStringKind::kShared, &utf8)) {
      // The chars read before the cut are kept as a last, partial string, which the count in the
      // message leaves out.
      if (!utf8.empty()) strings.push_back(std::move(utf8));
      *problem = "its shared string table is cut after " + std::to_string(i) + " of " +
                 std::to_string(unique) + " strings";
      break;
    }
    strings.push_back(std::move(utf8));
  }
  return strings;
}

}  // namespace vndlp::engine
