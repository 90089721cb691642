// Request parsing uses RapidJSON's iterative parser, so deeply nested input cannot exhaust the
// stack, on an explicit length, so the buffer needs no terminator.
#include "request/RequestRecord.h"

#include <cstring>

#include <rapidjson/document.h>

#include "support/Log.h"

namespace cg {
namespace {

constexpr std::string_view kChannelId = "channel_id";
constexpr std::string_view kChannelItemId = "channelitem_id";
constexpr std::string_view kEventTime = "event_time";

constexpr std::array<std::string_view, 6> kPrefilledFields = {
    kChannelId, kChannelItemId, "process_name", "dest_ip", kEventTime, "CHANNEL_NAME"};

// The key refers to the name's bytes without copying them and carries their length, since a
// string_view need not end in a NUL. The pointer returned belongs to the document and is valid
// only as long as that lives.
const rapidjson::Value* Member(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value key(
      rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
  auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

std::string_view ChannelCategory(int32_t channelItemId) {
  if (channelItemId >= 11 && channelItemId <= 17) return "1";
  if (channelItemId >= 21 && channelItemId <= 24) return "2";
  if (channelItemId >= 31 && channelItemId <= 35) return "3";
  if (channelItemId == 41 || channelItemId == 42) return "4";
  return "0";
}

bool ParseRequestJson(std::string_view text, RequestMap* map) {
  // This comes before every return, so a map that is used again does not keep these six values
  // from an earlier request when the new text is refused.
  for (std::string_view field : kPrefilledFields) (*map)[std::string(field)].clear();

  // Cutting at the NUL before the size test means that only the text counts, not the padding of a
  // larger buffer.
  text = text.substr(0, text.find('\0'));
  if (text.empty()) {
    LogLine(kLogRoutine, std::string_view("Json is null."));
    return false;
  }
  if (text.size() > kMaxRequestJsonBytes) {
    LogLine(kLogFailure, std::string_view("Json is too large."));
    return false;
  }
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    LogLine(kLogFailure, std::string_view("Json format error."));
    return false;
  }
  if (!doc.IsObject()) {
    LogLine(kLogFailure, std::string_view("Json is not an object."));
    return false;
  }

  // "channel_id" is set together with "channelitem_id": item 23 stores "23" and "2". If the item
  // is absent or does not fit, both stay empty, which differs from the "0" of an item in no known
  // range.
  for (std::string_view field : kRequestNumberFields) {
    const rapidjson::Value* value = Member(doc, field);
    if (value == nullptr) continue;
    if (field == kEventTime && value->IsInt64()) {
      (*map)[std::string(field)] = std::to_string(value->GetInt64());
    } else if (field == kChannelItemId && value->IsInt()) {
      const int32_t item = value->GetInt();
      (*map)[std::string(field)] = std::to_string(item);
      (*map)[std::string(kChannelId)] = std::string(ChannelCategory(item));
    }
  }
  for (std::string_view field : kRequestTextFields) {
    const rapidjson::Value* value = Member(doc, field);
    if (value == nullptr || !value->IsString()) continue;
    (*map)[std::string(field)].assign(value->GetString(), value->GetStringLength());
  }
  return true;
}

bool RequestRecordTooLong(const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || length <= kMaxRequestJsonBytes) return false;
  // One byte more than the limit is searched because a NUL at offset kMaxRequestJsonBytes ends a
  // text of exactly the permitted size, which the parser accepts. The length test above keeps this
  // search inside the buffer.
  return std::memchr(buffer, '\0', kMaxRequestJsonBytes + 1) == nullptr;
}

bool ParseRequestJson(const uint8_t* buffer, uint32_t length, RequestMap* map) {
  // A null pointer with length 0 forms a valid empty view, which the other overload then refuses
  // as empty text.
  if (buffer == nullptr) length = 0;
  return ParseRequestJson(std::string_view(reinterpret_cast<const char*>(buffer), length), map);
}

}  // namespace cg
