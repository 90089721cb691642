// Records the calls that the agent side would carry out (plug-in messages, reports, popup
// windows) as one JSON object per line in STATE/framework/received.jsonl, so that tests and the
// demo can see what the module handed over. Each record is written whole with a single write(2)
// to a descriptor opened with O_APPEND, so concurrent records never interleave.
#ifndef KORBASE_CALLRECORDER_H_
#define KORBASE_CALLRECORDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbase {

// A text may be at most this long to be recorded.
inline constexpr size_t kMaxRecordedText = 16 * 1024 * 1024;

struct RecordField {
  std::string name;
  bool isNumber = false;
  std::string text;  // UTF-8; undecodable bytes are recorded as U+FFFD
  int64_t number = 0;
};

RecordField TextField(std::string name, std::string_view text);
RecordField NumberField(std::string name, int64_t number);

// Appends {"op": op, fields...}. False when the file cannot be written.
bool RecordCall(const std::string& file, std::string_view op,
                const std::vector<RecordField>& fields);

}  // namespace korbase

#endif  // KORBASE_CALLRECORDER_H_
