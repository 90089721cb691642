/*
 * Writes single fields of a record as small JSON objects. Each writer calls Open for the shared
 * head, adds its value and ends the object; the caller must have an array open to receive them.
 */
#include "incident/LogFields.h"

namespace cg {
namespace {

// Opens the record and writes its name and type; false when the field is not written.
bool Open(LogWriter& writer, std::string_view name, int type, const char* valueKey) {
  // Tested before anything is written, so a refused field leaves no trace. On true the object is
  // open with its value key written, and the caller must write exactly one value and then call
  // EndObject.
  if (name.empty()) return false;
  writer.StartObject();
  writer.Key("name");
  WriteText(writer, name);
  writer.Key("value_type");
  writer.Int(type);
  writer.Key(valueKey);
  return true;
}

}  // namespace

void WriteSingleString(LogWriter& writer, std::string_view name, std::string_view value) {
  if (!Open(writer, name, 0, "single_string")) return;
  WriteText(writer, value);
  writer.EndObject();
}

void WriteSingleInteger(LogWriter& writer, std::string_view name, int32_t value) {
  if (!Open(writer, name, 2, "single_integer")) return;
  writer.Int(value);
  writer.EndObject();
}

void WriteSingleInt64(LogWriter& writer, std::string_view name, int64_t value) {
  if (!Open(writer, name, 10, "single_int64")) return;
  writer.Int64(value);
  writer.EndObject();
}

void WriteValueString(LogWriter& writer, std::string_view name,
                      const std::list<std::string>& values) {
  if (!Open(writer, name, 5, "value_string")) return;
  writer.StartArray();
  for (const std::string& v : values) WriteText(writer, v);
  writer.EndArray();
  writer.EndObject();
}

void WriteValueInt64(LogWriter& writer, std::string_view name, const std::list<int64_t>& values) {
  if (!Open(writer, name, 11, "value_int64")) return;
  writer.StartArray();
  for (int64_t v : values) writer.Int64(v);
  writer.EndArray();
  writer.EndObject();
}

}  // namespace cg
