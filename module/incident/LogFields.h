// The field records of an incident log: {"name": ..., "value_type": N, <value key>: value}, written
// into the record's pretty writer (4 spaces per level). A field whose name is empty is not written;
// an empty value is written as it is.
//
//   type 0  "single_string"   one string      type 5   "value_string"  array of strings
//   type 2  "single_integer"  signed 32-bit   type 10  "single_int64"  signed 64-bit
//                                             type 11  "value_int64"   array of signed 64-bit
#ifndef CG_INCIDENT_LOGFIELDS_H_
#define CG_INCIDENT_LOGFIELDS_H_

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace cg {

using LogWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;
using CompactWriter = rapidjson::Writer<rapidjson::StringBuffer>;

inline constexpr int kIndentSpaces = 4;

void WriteSingleString(LogWriter& writer, std::string_view name, std::string_view value);
void WriteSingleInteger(LogWriter& writer, std::string_view name, int32_t value);
void WriteSingleInt64(LogWriter& writer, std::string_view name, int64_t value);
void WriteValueString(LogWriter& writer, std::string_view name,
                      const std::list<std::string>& values);
void WriteValueInt64(LogWriter& writer, std::string_view name, const std::list<int64_t>& values);

// A string of exactly these bytes (RapidJSON's default escaping).
template <class Writer>
void WriteText(Writer& writer, std::string_view text) {
  writer.String(text.data(), rapidjson::SizeType(text.size()));
}

}  // namespace cg

#endif  // CG_INCIDENT_LOGFIELDS_H_
