// BIFF8 records, the content of an Excel 97-2003 Workbook stream. Each record is a 16-bit type, a
// 16-bit length and that many data bytes; data longer than a record holds (8224 bytes) goes on in
// the CONTINUE records right after it. BiffRecordReader hands out one record at a time together
// with its CONTINUE parts; BiffCursor reads fields across those parts as if they were one run of
// bytes, and tells when a read crosses into a new part (strings need that: their characters start
// each new part with a fresh flags byte).
//
// Hostile input: a record that runs past the stream's end ends the reading with a problem; no
// read goes past a part or past the last part.
#ifndef VNDLP_ENGINE_EXTRACT_BIFFRECORDS_H_
#define VNDLP_ENGINE_EXTRACT_BIFFRECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vndlp::engine {

namespace biff {
constexpr uint16_t kBof = 0x0809;
constexpr uint16_t kEof = 0x000A;
constexpr uint16_t kFilePass = 0x002F;
constexpr uint16_t kContinue = 0x003C;
constexpr uint16_t kBoundSheet = 0x0085;
constexpr uint16_t kSst = 0x00FC;
constexpr uint16_t kLabelSst = 0x00FD;
constexpr uint16_t kMulRk = 0x00BD;
constexpr uint16_t kFormula = 0x0006;
constexpr uint16_t kNumber = 0x0203;
constexpr uint16_t kLabel = 0x0204;
constexpr uint16_t kString = 0x0207;
constexpr uint16_t kRk = 0x027E;
}  // namespace biff

struct BiffRecord {
  uint16_t type = 0;
  uint64_t offset = 0;                  // of its header in the stream
  std::vector<std::string_view> parts;  // its data, then the data of each CONTINUE record after it
};

class BiffRecordReader {
 public:
  // `stream` must outlive the reader and the records it hands out.
  explicit BiffRecordReader(std::string_view stream) : m_stream(stream) {}

  // The next record and its CONTINUE parts. False at the end of the stream, or at a record that
  // does not fit in it (Problem() then says where). A CONTINUE record that does not fit ends the
  // parts of its record, sets Problem() and ends the reading after that record.
  bool Next(BiffRecord* record);
  const std::string& Problem() const { return m_strProblem; }

 private:
  // The length of the record whose header is at `at`, when header and data fit in the stream.
  bool Fits(uint64_t at, uint16_t* type, uint16_t* length);

  std::string_view m_stream;
  uint64_t m_uAt = 0;
  std::string m_strProblem;
};

// Reads little-endian fields from a record's parts in order, starting `at` bytes into the first.
// A read that does not fit answers false.
class BiffCursor {
 public:
  BiffCursor(const std::vector<std::string_view>& parts, uint64_t at) : m_parts(parts), m_uAt(at) {}

  template <class T>
  bool Read(T* out) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      uint8_t byte = 0;
      if (!ReadByte(&byte)) return false;
      value |= static_cast<T>(static_cast<T>(byte) << (8 * i));
    }
    *out = value;
    return true;
  }
  bool ReadByte(uint8_t* out);
  // Skips `count` bytes, across parts; false when fewer are left.
  bool Skip(uint64_t count);
  // The bytes left in the current part (0 at its end).
  uint64_t LeftInPart() const;
  // Moves to the start of the next part; false when there is none.
  bool NextPart();
  // Takes `count` bytes of the current part (REQUIRES: count <= LeftInPart()).
  std::string_view Take(uint64_t count);

 private:
  const std::vector<std::string_view>& m_parts;
  size_t m_uPart = 0;
  uint64_t m_uAt = 0;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_BIFFRECORDS_H_
