/*
 * Splits a BIFF stream into records and reads fields across their parts without copying data. Next
 * validates each header through Fits and collects views of the record and its CONTINUE data;
 * BiffCursor walks those views by part index and offset. The cursor refers to the record's own
 * list of parts, so the record must outlive it and must not be refilled meanwhile.
 */
#include "engine/extract/BiffRecords.h"

#include "engine/extract/LittleEndian.h"

namespace vndlp::engine {

bool BiffRecordReader::Fits(uint64_t at, uint16_t* type, uint16_t* length) {
  if (!ReadLittleEndian(m_stream, at, type) || !ReadLittleEndian(m_stream, at + 2, length)) {
    m_strProblem =
        "a record header at offset " + std::to_string(at) + " is cut by the end of the stream";
    return false;
  }
  // Both header reads succeeded, so at + 4 lies within the stream and the subtraction cannot wrap.
  if (*length > m_stream.size() - at - 4) {
    m_strProblem = "the record at offset " + std::to_string(at) + " (type " +
                   RecordTypeText(*type) + ", " + std::to_string(*length) +
                   " bytes) runs past the end of the stream (" + std::to_string(m_stream.size()) +
                   " bytes)";
    return false;
  }
  return true;
}

bool BiffRecordReader::Next(BiffRecord* record) {
  if (m_uAt >= m_stream.size()) return false;
  uint16_t type = 0, length = 0;
  // Jumping to the end makes every later call return false, and the problem text stays as it is.
  if (!Fits(m_uAt, &type, &length)) {
    m_uAt = m_stream.size();
    return false;
  }
  record->type = type;
  record->offset = m_uAt;
  record->parts.assign(1, m_stream.substr(m_uAt + 4, length));
  m_uAt += 4 + uint64_t(length);
  uint16_t nextType = 0;
  // Only peeks at the type: a record of another type is left for the next call.
  while (ReadLittleEndian(m_stream, m_uAt, &nextType) && nextType == biff::kContinue) {
    if (!Fits(m_uAt, &type, &length)) {
      m_uAt = m_stream.size();
      break;
    }
    record->parts.push_back(m_stream.substr(m_uAt + 4, length));
    m_uAt += 4 + uint64_t(length);
  }
  return true;
}

bool BiffCursor::ReadByte(uint8_t* out) {
  // Parts are left lazily, on the next read, so LeftInPart() is 0 at a boundary and a string
  // reader can notice it.
  while (m_uPart < m_parts.size() && m_uAt >= m_parts[m_uPart].size()) {
    if (m_uPart + 1 == m_parts.size()) return false;
    ++m_uPart;
    m_uAt = 0;
  }
  if (m_uPart >= m_parts.size()) return false;
  *out = static_cast<uint8_t>(m_parts[m_uPart][m_uAt++]);
  return true;
}

// With 3 bytes left in the part, Skip(5) uses those and stops 2 bytes into the next.
bool BiffCursor::Skip(uint64_t count) {
  while (count > 0) {
    const uint64_t left = LeftInPart();
    if (left >= count) {
      m_uAt += count;
      return true;
    }
    count -= left;
    if (!NextPart()) return false;
  }
  return true;
}

uint64_t BiffCursor::LeftInPart() const {
  if (m_uPart >= m_parts.size() || m_uAt >= m_parts[m_uPart].size()) return 0;
  return m_parts[m_uPart].size() - m_uAt;
}

bool BiffCursor::NextPart() {
  if (m_uPart + 1 >= m_parts.size()) return false;
  ++m_uPart;
  m_uAt = 0;
  return true;
}

std::string_view BiffCursor::Take(uint64_t count) {
  if (count > LeftInPart()) count = LeftInPart();
  if (count == 0) return {};
  const std::string_view bytes =
      m_parts[m_uPart].substr(static_cast<size_t>(m_uAt), static_cast<size_t>(count));
  m_uAt += count;
  return bytes;
}

}  // namespace vndlp::engine
