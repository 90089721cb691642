/*
 * Writes a request record as compact JSON whose field order does not depend on how the record was
 * filled. One static list of names decides both which text fields are known and where they are
 * written, so the lookup and the writer cannot disagree.
 */
#include "tools/cgctl/RequestJson.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

namespace cg::cgctl {

const std::vector<std::string_view>& RequestTextFields() {
  // A new name belongs at its place in the parser's order, not simply at the end.
  static const std::vector<std::string_view> kFields = {
      "from_email",       "sourceapp_account", "sourceapp_nickname", "sendto_email",
      "copyto_email",     "bindto_email",      "dest_port",          "destapp_account",
      "destapp_nickname", "dest_ip",           "source_file",        "dest_file",
      "printing_machine", "dest_url",          "process_name",       "CHANNEL_NAME"};
  return kFields;
}

bool IsRequestTextField(std::string_view name) {
  const auto& fields = RequestTextFields();
  return std::find(fields.begin(), fields.end(), name) != fields.end();
}

bool WriteRequestJson(const RequestRecord& record, std::string* json) {
  json->clear();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                    rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>
      writer(buffer);
  writer.StartObject();
  if (record.channelItemId.has_value()) {
    writer.Key("channelitem_id");
    writer.Int(*record.channelItemId);
  }
  if (record.eventTime.has_value()) {
    writer.Key("event_time");
    writer.Int64(*record.eventTime);
  }
  // Walks the list and not the map, whose sorted order would put "CHANNEL_NAME" first.
  for (std::string_view field : RequestTextFields()) {
    auto it = record.texts.find(std::string(field));
    if (it == record.texts.end()) continue;
    writer.Key(field.data(), static_cast<rapidjson::SizeType>(field.size()));
    // The validating writer refuses malformed UTF-8; the half-written buffer is dropped and *json
    // stays as cleared above.
    if (!writer.String(it->second.data(), static_cast<rapidjson::SizeType>(it->second.size()))) {
      return false;
    }
  }
  writer.EndObject();
  json->assign(buffer.GetString(), buffer.GetSize());
  return true;
}

}  // namespace cg::cgctl
