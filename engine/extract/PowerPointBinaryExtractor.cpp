/*
 * Extracts the text of a binary PowerPoint file by walking its record stream twice. The first
 * walk, HoldsCryptSession, only looks for encryption; the second passes each record through
 * AtomText and WriteAtom into a TextOutput. The order matters: both encryption checks come before
 * any text is written, so an encrypted file yields a note and false, never partial text. A damaged
 * stream still returns true, with a note on the faults.
 */
#include "engine/extract/PowerPointBinaryExtractor.h"

#include <algorithm>
#include <memory>

#include "engine/extract/CompoundDocument.h"
#include "engine/extract/PowerPointRecords.h"
#include "engine/extract/TextOutput.h"
#include "engine/text/TextDecoder.h"

namespace vndlp::engine {
namespace {

constexpr char16_t kMainStream[] = u"PowerPoint Document";
constexpr char16_t kEncryptedSummary[] = u"EncryptedSummary";

// Each byte is the low byte of a UTF-16 char whose high byte is 0: Latin-1, written as UTF-8.
std::string LowBytesToUtf8(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      // Two bytes are enough for 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

// The UTF-8 text of a text atom; false for records that hold no text.
bool AtomText(const PowerPointRecord& record, std::string* utf8) {
  switch (record.type) {
    case ppt::kTextBytesAtom: *utf8 = LowBytesToUtf8(record.body); return true;
    case ppt::kTextCharsAtom:
    case ppt::kCString:
      // An odd last byte is half a char of a cut record.
      *utf8 = text::Decode(record.body.substr(0, record.body.size() & ~size_t(1)), "utf-16le").utf8;
      return true;
    default: return false;
  }
}

// Writes one atom's text on its own line(s): carriage returns end paragraphs, vertical tabs lines.
bool WriteAtom(std::string_view utf8, TextOutput& out) {
  out.Break();
  size_t from = 0;
  // The bound includes the size itself, so an empty atom still makes one pass. For "A\rB" the
  // passes start at 0 and 2, and from = 4 ends the loop.
  while (from <= utf8.size()) {
    const size_t end = std::min(utf8.find_first_of("\r\v", from), utf8.size());
    // False travels back through the visitor and ends the whole record walk.
    if (!out.Append(utf8.substr(from, end - from))) return false;
    out.Break();
    from = end + 1;
  }
  return out.Wanted();
}

bool HoldsCryptSession(std::string_view stream) {
  bool found = false;
  PowerPointWalkProblems ignored;  // the text walk notes them
  WalkPowerPointRecords(
      stream,
      [&](const PowerPointRecord& record) {
        // Overwritten at each record, but a match stops the walk at once, so the last value is the
        // answer.
        found = record.type == ppt::kCryptSession10Container;
        return !found;
      },
      &ignored);
  return found;
}

}  // namespace

bool PowerPointBinaryExtractor::Accepts(const FileFacts& facts) const {
  return HasRootStream(facts.bytes, kMainStream);
}

std::string PowerPointBinaryExtractor::RefineMimeType(const FileFacts&) const {
  return "application/vnd.ms-powerpoint";
}

bool PowerPointBinaryExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                                        ExtractSink& sink) const {
  const std::string what = "ppt \"" + std::string(facts.name) + "\"";
  const CompoundStream* main = nullptr;
  std::unique_ptr<CompoundFile> file =
      OpenCompoundDocument(facts.bytes, kMainStream, what, sink, &main);
  if (file == nullptr) return false;
  const std::string encrypted =
      what + ": encrypted; its text is not extracted, the file is decided on its type and bytes";
  // Tested first because it needs only a lookup, before the main stream is read in full.
  if (file->FindStream(kEncryptedSummary) != nullptr) {
    sink.Note(encrypted);
    return false;
  }
  const uint64_t cap = std::min(limits.maxFileBytes, sink.RemainingBytes());
  const std::string stream = ReadDocumentStream(*file, *main, cap, what, sink);
  if (HoldsCryptSession(stream)) {
    sink.Note(encrypted);
    return false;
  }

  TextOutput out(limits, sink, what);
  PowerPointWalkProblems problems;
  WalkPowerPointRecords(
      stream,
      [&](const PowerPointRecord& record) {
        std::string utf8;
        // Containers and other records without text must not stop the walk, or the atoms inside
        // them would be missed; it goes on while output is still wanted.
        return AtomText(record, &utf8) ? WriteAtom(utf8, out) : out.Wanted();
      },
      &problems);
  // Only the first fault is spelled out: a count of 3 adds "(and 2 more faults)".
  if (problems.count > 0) {
    out.Note("the PowerPoint Document stream is damaged: " + problems.first +
             (problems.count > 1 ? " (and " + std::to_string(problems.count - 1) + " more faults)"
                                 : "") +
             "; the text of the records that are there is read");
  }
  return true;
}

}  // namespace vndlp::engine
