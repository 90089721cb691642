// The records of a PowerPoint 97-2003 "PowerPoint Document" stream. Each record is an 8-byte
// header (16 bits of version and instance: the low 4 bits are the version; a 16-bit type; a
// 32-bit length) and that many bytes. A record of version 0xF is a container: its bytes are again
// a run of records. WalkPowerPointRecords visits every record depth-first in stored order.
//
// Hostile input: a record longer than what is left of its container (or of the stream) is visited
// with the bytes that are there, and ends the run it is in; containers deeper than
// kMaxPowerPointDepth are skipped; each is recorded as a problem, and the walk goes on with the
// records after the faulty container.
#ifndef VNDLP_ENGINE_EXTRACT_POWERPOINTRECORDS_H_
#define VNDLP_ENGINE_EXTRACT_POWERPOINTRECORDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vndlp::engine {

namespace ppt {
constexpr uint16_t kTextCharsAtom = 0x0FA0;
constexpr uint16_t kTextBytesAtom = 0x0FA8;
constexpr uint16_t kCString = 0x0FBA;
constexpr uint16_t kCryptSession10Container = 0x2F14;
}  // namespace ppt

constexpr int kMaxPowerPointDepth = 32;

struct PowerPointRecord {
  uint16_t type = 0;
  bool container = false;
  uint64_t offset = 0;    // of its header in the stream
  std::string_view body;  // the bytes present, at most the declared length
};

// What a walk found wrong: the first problem in words and how many there were.
struct PowerPointWalkProblems {
  std::string first;
  uint64_t count = 0;
};

// Calls `visit` for each record of `stream`, a container before its children; a visit that
// answers false ends the walk. Answers false when a visit ended it.
bool WalkPowerPointRecords(std::string_view stream,
                           const std::function<bool(const PowerPointRecord&)>& visit,
                           PowerPointWalkProblems* problems);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_POWERPOINTRECORDS_H_
