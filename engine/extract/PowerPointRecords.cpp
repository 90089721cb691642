/*
 * Walks a stream of nested records depth-first and shows each to a visitor, a container before its
 * contents. Walk calls itself on a container's body, passing the body's offset in the stream so
 * that reported positions are absolute. Two kinds of stop are kept apart: false from the visitor
 * unwinds every level, while damage ends only the current run and returns true, so the levels
 * above carry on. Faults from all levels gather in the caller's PowerPointWalkProblems.
 */
#include "engine/extract/PowerPointRecords.h"

#include <algorithm>

#include "engine/extract/LittleEndian.h"

namespace vndlp::engine {
namespace {

// Two bytes of version and instance, two of type, four of length; the length does not count the
// header.
constexpr uint64_t kHeaderBytes = 8;
constexpr uint16_t kContainerVersion = 0xF;

class Walker {
 public:
  Walker(std::string_view stream, const std::function<bool(const PowerPointRecord&)>& visit,
         PowerPointWalkProblems* problems)
      : m_stream(stream), m_visit(visit), m_problems(problems) {}

  // Walks the records of `run`, which starts at `base` in the stream; false once a visit said stop.
  bool Walk(std::string_view run, uint64_t base, int depth) {
    uint64_t at = 0;
    while (at < run.size()) {
      uint16_t versionInstance = 0, type = 0;
      uint32_t length = 0;
      if (!ReadLittleEndian(run, at, &versionInstance) || !ReadLittleEndian(run, at + 2, &type) ||
          !ReadLittleEndian(run, at + 4, &length)) {
        Problem("the record header at offset " + std::to_string(base + at) + " is cut" +
                EndOf(run, base));
        return true;
      }
      // Cannot wrap: the three reads above succeeded, so at least 8 bytes remain at this position.
      const uint64_t left = run.size() - at - kHeaderBytes;
      PowerPointRecord record;
      record.type = type;
      // The low four bits are the version: 0x001F marks a container, 0x0010 does not.
      record.container = (versionInstance & 0xF) == kContainerVersion;
      record.offset = base + at;
      // The body is clamped to the bytes present, so the visitor still gets the readable part of
      // an overlong record.
      record.body = run.substr(static_cast<size_t>(at + kHeaderBytes),
                               static_cast<size_t>(std::min<uint64_t>(length, left)));
      const bool overruns = length > left;
      if (overruns) {
        Problem("the record at offset " + std::to_string(record.offset) + " (type " +
                RecordTypeText(type) + ") declares " + std::to_string(length) +
                " bytes, more than the " + std::to_string(left) + " left" + EndOf(run, base));
      }
      if (!m_visit(record)) return false;
      if (record.container) {
        // Bounds the recursion, and so the stack a deeply nested stream can use. The container
        // itself has been visited, and the walk goes on with the record after it.
        if (depth + 1 > kMaxPowerPointDepth) {
          Problem("containers nest deeper than " + std::to_string(kMaxPowerPointDepth) +
                  " levels at offset " + std::to_string(record.offset) +
                  "; the records inside are skipped");
        } else if (!Walk(record.body, record.offset + kHeaderBytes, depth + 1)) {
          return false;
        }
      }
      if (overruns) return true;  // the rest of this run is inside the broken record
      // Even a record of length 0 advances by 8, so the loop ends. A record at 20 with length 4
      // puts the next at 32.
      at += kHeaderBytes + length;
    }
    return true;
  }

 private:
  // Where a run ends, in words: the stream's end or its container's.
  std::string EndOf(std::string_view run, uint64_t base) const {
    const uint64_t end = base + run.size();
    // A container that ends exactly where the stream does is reported as the stream.
    return end == m_stream.size()
               ? " in the stream"
               : " in its container (which ends at offset " + std::to_string(end) + ")";
  }
  void Problem(std::string line) {
    // Later faults only raise the count; the first text is kept.
    if (m_problems->count++ == 0) m_problems->first = std::move(line);
  }

  std::string_view m_stream;
  // Held by reference, so the visitor must outlive the Walker, which exists only during the call
  // below.
  const std::function<bool(const PowerPointRecord&)>& m_visit;
  PowerPointWalkProblems* m_problems;
};

}  // namespace

bool WalkPowerPointRecords(std::string_view stream,
                           const std::function<bool(const PowerPointRecord&)>& visit,
                           PowerPointWalkProblems* problems) {
  Walker walker(stream, visit, problems);
  return walker.Walk(stream, 0, 0);
}

}  // namespace vndlp::engine
