// TextDecoder: turns scanned bytes in a declared or guessed encoding into UTF-8 for matching, and
// maps match positions back into units of the source encoding.
//
// Matching always runs on UTF-8. The incident log reports positions in the units of the text it
// reads: bytes for UTF-8 content, 16-bit units for UTF-16 content. For UTF-8 input the decoded text
// is the input itself (invalid sequences are kept byte for byte, so offsets stay identical).
#ifndef CG_ENGINE_TEXT_TEXTDECODER_H_
#define CG_ENGINE_TEXT_TEXTDECODER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vndlp::text {

struct DecodedText {
  std::string utf8;       // the text as UTF-8
  std::string encoding;   // the encoding used: "utf-8", "utf-16le", "utf-16be", "gb18030", ...
  unsigned unitSize = 1;  // size in bytes of one source unit: 1, or 2 for UTF-16
  // Source unit index of each UTF-8 byte offset where a source character starts, plus one final
  // entry for the end; empty when the mapping is the identity (UTF-8 input).
  // Stored compactly: only the character starts where the ratio of UTF-8 bytes to source units
  // changes are listed (e.g. where ASCII meets Chinese), plus the end; between two entries the
  // mapping is linear and exact at every character start. ToSource() reads it; callers need not.
  std::vector<uint32_t> utf8Offsets;  // sorted UTF-8 byte offsets of character starts
  std::vector<uint32_t> sourceUnits;  // the source unit index at each of those offsets

  // Length of the decoded input in source units (a cut last unit counts as one).
  uint64_t sourceUnitCount = 0;

  // True only from DecodeOrReference(): the text is the input itself and `utf8` stays empty.
  bool identity = false;

  // The decoded text: `utf8`, or `input` (the bytes that were decoded) when `identity` is set.
  std::string_view Text(std::string_view input) const { return identity ? input : utf8; }

  // Maps a UTF-8 (offset, length) span to source units. Spans past the end are clamped to it.
  void ToSource(uint64_t offset, uint64_t length, uint64_t* srcOffset, uint64_t* srcLength) const;
};

// Decodes `bytes` declared as `encoding` ("utf-8", "utf-16le", "utf-16be", "gb18030", "gbk",
// "windows-936", ...). An empty or "unknown-8bit" encoding means: guess (byte-order marks, UTF-16
// shape, UTF-8 validity, then uchardet). A BOM is dropped from the text but counted in positions.
// Never fails: undecodable bytes become U+FFFD.
// Thread-safe; input larger than 4 GiB is cut at 4 GiB (positions are 32-bit).
DecodedText Decode(std::string_view bytes, std::string_view encoding);

// Like Decode(), but when the input already is UTF-8 without a byte-order mark, sets `identity`
// and leaves `utf8` empty instead of copying the input: read the text with Text(bytes), which
// stays valid as long as `bytes` does.
DecodedText DecodeOrReference(std::string_view bytes, std::string_view encoding);

}  // namespace vndlp::text

#endif  // CG_ENGINE_TEXT_TEXTDECODER_H_
