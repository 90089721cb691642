// Reading an incident record's "fields" array in tests.
#ifndef TESTS_MODULE_INCIDENT_INCIDENTFIELDS_H_
#define TESTS_MODULE_INCIDENT_INCIDENTFIELDS_H_

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <string_view>

namespace cg::testing {

// The value member of field `name` (the member beside "name" and "value_type"), as compact JSON;
// "<absent>" when the record has no such field.
inline std::string FieldJson(const rapidjson::Value& record, std::string_view name) {
  if (!record.IsObject() || !record.HasMember("fields") || !record["fields"].IsArray()) {
    return "<absent>";
  }
  for (const auto& f : record["fields"].GetArray()) {
    if (!f.IsObject() || !f.HasMember("name") || !f["name"].IsString() ||
        f["name"].GetString() != name) {
      continue;
    }
    for (const auto& m : f.GetObject()) {
      const std::string_view key = m.name.GetString();
      if (key == "name" || key == "value_type") continue;
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      m.value.Accept(writer);
      return buffer.GetString();
    }
  }
  return "<absent>";
}

}  // namespace cg::testing

#endif  // TESTS_MODULE_INCIDENT_INCIDENTFIELDS_H_
