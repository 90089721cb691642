/*
 * Turns the streams of a compound file into visible text by way of a piece table. Extract reads
 * the main stream, lets ReadFib tell which table stream to open and where the Clx sits in it, and
 * has ReadPieces turn that range into pieces. It then passes the pieces' bytes in table order
 * through WritePiece, which decodes them into one WordTextWriter. A failure before the pieces are
 * known makes Extract answer false; damage found later costs only the text that cannot be reached
 * and leaves a note.
 */
#include "engine/extract/WordBinaryExtractor.h"

#include <algorithm>
#include <vector>

#include "engine/extract/CompoundDocument.h"
#include "engine/extract/LittleEndian.h"
#include "engine/extract/TextOutput.h"
#include "engine/extract/WordText.h"
#include "engine/text/TextDecoder.h"

namespace vndlp::engine {
namespace {

constexpr char16_t kMainStream[] = u"WordDocument";
constexpr uint16_t kWordIdent = 0xA5EC;
constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagTable1 = 0x0200;
constexpr uint64_t kFibBaseBytes = 32;
constexpr uint64_t kClxPair = 33;  // the (offset, length) pair of the Clx
constexpr uint8_t kPrc = 0x01;
constexpr uint8_t kPcdt = 0x02;
constexpr uint32_t kCompressed = 0x40000000;
constexpr uint32_t kOffsetMask = 0x3FFFFFFF;
// Pieces are decoded in parts of this many characters, so that the limits are asked in between.
constexpr size_t kChunkChars = 1 << 16;

// When encrypted is set, ReadFib leaves fcClx and lcbClx at zero, so the flag must be tested
// before they are used.
struct Fib {
  bool encrypted = false;
  bool table1 = false;
  uint32_t fcClx = 0;
  uint32_t lcbClx = 0;
};

// Covers the character positions from cpStart up to but not including cpEnd. fc is kept as stored,
// with the kCompressed bit still in it; Extract takes it apart.
struct Piece {
  uint32_t cpStart = 0;
  uint32_t cpEnd = 0;
  uint32_t fc = 0;
};

// Answers false with *problem when the stream holds no FIB that locates the Clx.
bool ReadFib(std::string_view stream, Fib* fib, std::string* problem) {
  uint16_t ident = 0, flags = 0;
  if (stream.size() < kFibBaseBytes || !ReadLittleEndian(stream, 0, &ident) ||
      !ReadLittleEndian(stream, 0x0A, &flags)) {
    *problem = "its WordDocument stream is too short for a file information block";
    return false;
  }
  if (ident != kWordIdent) {
    *problem = "its WordDocument stream does not start with a Word 97-2003 file information block";
    return false;
  }
  fib->encrypted = (flags & kFlagEncrypted) != 0;
  fib->table1 = (flags & kFlagTable1) != 0;
  if (fib->encrypted) return true;
  // The base, then three arrays, each preceded by its count.
  uint64_t at = kFibBaseBytes;
  // With counts of 14 and 22, at moves from 32 to 62, then to 152, then past the pair count and 33
  // pairs to 418, where fcClx is read. A failed read stays recorded in read, so a position
  // computed after it is not used.
  uint16_t shorts = 0, longs = 0, pairs = 0;
  bool read = ReadLittleEndian(stream, at, &shorts);
  at += 2 + 2ull * shorts;
  read = read && ReadLittleEndian(stream, at, &longs);
  at += 2 + 4ull * longs;
  read = read && ReadLittleEndian(stream, at, &pairs);
  at += 2 + 8 * kClxPair;
  // Pairs are numbered from zero, so pair 33 exists only when the count is at least 34.
  if (!read || pairs <= kClxPair || !ReadLittleEndian(stream, at, &fib->fcClx) ||
      !ReadLittleEndian(stream, at + 4, &fib->lcbClx)) {
    *problem = "its file information block does not locate the piece table";
    return false;
  }
  return true;
}

// The pieces of the Clx's piece table. Answers false with *problem when there is none; a table
// that is cut or out of order keeps the pieces before the fault and sets *problem.
bool ReadPieces(std::string_view clx, std::vector<Piece>* pieces, std::string* problem) {
  uint64_t at = 0;
  // Formatting records come first; each is skipped by its size.
  while (at < clx.size() && static_cast<uint8_t>(clx[at]) == kPrc) {
    uint16_t size = 0;
    // Stopping here leaves at on the kPrc byte, so the test after the loop reports the table as
    // missing.
    if (!ReadLittleEndian(clx, at + 1, &size)) break;
    at += 3 + uint64_t(size);
  }
  uint32_t lcb = 0;
  // The smallest table holds one piece: two 4-byte positions and one 8-byte descriptor, 16 bytes.
  if (at >= clx.size() || static_cast<uint8_t>(clx[at]) != kPcdt ||
      !ReadLittleEndian(clx, at + 1, &lcb) || lcb < 16) {
    *problem = "its piece table is missing";
    return false;
  }
  const std::string_view plc = clx.substr(static_cast<size_t>(at + 5));
  // n + 1 character positions, then n 8-byte descriptors.
  const uint64_t count = (uint64_t(lcb) - 4) / 12;
  for (uint64_t i = 0; i < count; ++i) {
    Piece piece;
    // A piece ends where the next begins, so neighbours share a position. fc lies 2 bytes into its
    // descriptor: for i = 1 of 2 pieces, at 12 + 8 + 2 = 22.
    if (!ReadLittleEndian(plc, 4 * i, &piece.cpStart) ||
        !ReadLittleEndian(plc, 4 * (i + 1), &piece.cpEnd) ||
        !ReadLittleEndian(plc, 4 * (count + 1) + 8 * i + 2, &piece.fc)) {
      *problem = "its piece table is cut after " + std::to_string(i) + " of " +
                 std::to_string(count) + " pieces";
      break;
    }
    // Gaps and empty pieces pass, overlaps do not. Extract relies on cpEnd not being below cpStart
    // when it subtracts the two as unsigned values.
    if (piece.cpEnd < piece.cpStart || (!pieces->empty() && piece.cpStart < pieces->back().cpEnd)) {
      *problem = "its piece table is out of order at piece " + std::to_string(i);
      break;
    }
    pieces->push_back(piece);
  }
  return true;
}

// Decodes one piece's bytes part by part into the writer; false once no more text is wanted.
bool WritePiece(std::string_view bytes, bool compressed, WordTextWriter& writer) {
  const size_t chunk = compressed ? kChunkChars : 2 * kChunkChars;
  for (size_t at = 0; at < bytes.size();) {
    size_t length = std::min(chunk, bytes.size() - at);
    uint16_t last = 0;
    // This holds only for a full part with more bytes behind it, so length is still large after
    // the cut and the loop moves on.
    if (!compressed && at + length < bytes.size() &&
        ReadLittleEndian(bytes, at + length - 2, &last) && last >= 0xD800 && last < 0xDC00) {
      length -= 2;  // a surrogate pair stays in one part
    }
    const text::DecodedText text =
        text::Decode(bytes.substr(at, length), compressed ? "windows-1252" : "utf-16le");
    if (!writer.Write(text.utf8)) return false;
    at += length;
  }
  return true;
}

}  // namespace

bool WordBinaryExtractor::Accepts(const FileFacts& facts) const {
  return HasRootStream(facts.bytes, kMainStream);
}

std::string WordBinaryExtractor::RefineMimeType(const FileFacts&) const {
  return "application/msword";
}

bool WordBinaryExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                                  ExtractSink& sink) const {
  const std::string what = "doc \"" + std::string(facts.name) + "\"";
  const CompoundStream* main = nullptr;
  std::unique_ptr<CompoundFile> file =
      OpenCompoundDocument(facts.bytes, kMainStream, what, sink, &main);
  if (file == nullptr) return false;
  // One budget covers both streams: the table stream may use only what the main stream left of it.
  const uint64_t cap = std::min(limits.maxFileBytes, sink.RemainingBytes());
  const std::string document = ReadDocumentStream(*file, *main, cap, what, sink);
  Fib fib;
  std::string problem;
  if (!ReadFib(document, &fib, &problem)) {
    sink.Note(what + ": " + problem + "; scanned as it is");
    return false;
  }
  if (fib.encrypted) {
    sink.Note(what +
              ": encrypted; its text is not extracted, the file is decided on its type and bytes");
    return false;
  }
  const std::u16string_view tableName = fib.table1 ? u"1Table" : u"0Table";
  const CompoundStream* tableStream = file->FindStream(tableName);
  if (tableStream == nullptr) {
    sink.Note(what + ": its table stream " + std::string(tableName.begin(), tableName.end()) +
              " is missing; scanned as it is");
    return false;
  }
  const std::string table = ReadDocumentStream(
      *file, *tableStream, cap - std::min<uint64_t>(cap, document.size()), what, sink);
  if (fib.fcClx >= table.size()) {
    sink.Note(what + ": its piece table (at " + std::to_string(fib.fcClx) +
              ") lies past the end of the table stream (" + std::to_string(table.size()) +
              " bytes); scanned as it is");
    return false;
  }
  // Only noted, because substr below shortens the range to the bytes present and ReadPieces keeps
  // the pieces it can still read. The check before this one keeps substr's start in range.
  if (fib.lcbClx > table.size() - fib.fcClx)
    sink.Note(what + ": its piece table runs past the end of the table stream");
  std::vector<Piece> pieces;
  problem.clear();
  const bool found =
      ReadPieces(std::string_view(table).substr(fib.fcClx, fib.lcbClx), &pieces, &problem);
  if (!problem.empty()) sink.Note(what + ": " + problem + (found ? "" : "; scanned as it is"));
  if (!found) return false;

  TextOutput out(limits, sink, what);
  WordTextWriter writer(out);
  uint64_t pastEnd = 0;
  for (const Piece& piece : pieces) {
    const bool compressed = (piece.fc & kCompressed) != 0;
    const uint64_t unit = compressed ? 1 : 2;
    // Compressed pieces store twice their byte offset: an fc of 0x40000800 means byte 0x400.
    const uint64_t offset = compressed ? (piece.fc & kOffsetMask) / 2 : piece.fc;
    uint64_t length = uint64_t(piece.cpEnd - piece.cpStart) * unit;
    if (length == 0) continue;
    // The offset is compared first, so the subtraction cannot wrap below zero.
    if (offset >= document.size() || length > document.size() - offset) {
      ++pastEnd;  // cut to what is there
      // Dividing and multiplying by unit drops a trailing half character: 101 bytes left of UTF-16
      // become 100.
      length = offset >= document.size() ? 0 : (document.size() - offset) / unit * unit;
    }
    if (length > 0 &&
        !WritePiece(std::string_view(document).substr(offset, length), compressed, writer))
      break;
  }
  if (pastEnd > 0) {
    out.Note(
        std::to_string(pastEnd) + " of " + std::to_string(pieces.size()) +
        " pieces lie past the end of the WordDocument stream; their text is cut to what is there");
  }
  // Also reached when pieces were cut or the writer wanted no more text.
  return true;
}

}  // namespace vndlp::engine
