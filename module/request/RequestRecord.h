// The request record of a channel command: the JSON object in the command's first buffer that says
// which channel and sub-channel, which process, where the data goes and when. ParseRequestJson
// turns it into a RequestMap, field name to text value, with a fixed set of fields pre-filled and
// every number rendered as decimal text. Controllers read file names and the process from it; the
// scan-end decision and the incident log copy its fields.
//
// Fields read (members of the top-level object; any other member is ignored):
//   numbers: "channelitem_id" (signed 32-bit), "event_time" (signed 64-bit), as decimal text;
//   texts:   "from_email", "sourceapp_account", "sourceapp_nickname", "sendto_email",
//            "copyto_email", "bindto_email", "dest_port", "destapp_account", "destapp_nickname",
//            "dest_ip", "source_file", "dest_file", "printing_machine", "dest_url",
//            "process_name", "CHANNEL_NAME", stored as the UTF-8 text they hold.
// "channel_id" is never read: it is the category of "channelitem_id" (11-17 "1", 21-24 "2",
// 31-35 "3", 41-42 "4", any other "0").
// A member whose JSON type does not fit its field (a string "channelitem_id", a number
// "dest_port", null, a number outside the field's range) is skipped, as if it were absent.
//
// Thread-safe: the field lists are constant; each call works on its caller's map.
#ifndef CG_REQUEST_REQUESTRECORD_H_
#define CG_REQUEST_REQUESTRECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace cg {

// Field name to value, keys compared byte-wise. Looking up a field that is not there with
// operator[] inserts it with the empty value, which is how controllers read an absent field.
using RequestMap = std::map<std::string, std::string>;

// The request texts that the parser accepts at most; a longer one is refused.
inline constexpr size_t kMaxRequestJsonBytes = 1 << 20;

// The number fields, in reading order.
inline constexpr std::array<std::string_view, 2> kRequestNumberFields = {"channelitem_id",
                                                                         "event_time"};
// The text fields, in reading order.
inline constexpr std::array<std::string_view, 16> kRequestTextFields = {
    "from_email",       "sourceapp_account", "sourceapp_nickname", "sendto_email",
    "copyto_email",     "bindto_email",      "dest_port",          "destapp_account",
    "destapp_nickname", "dest_ip",           "source_file",        "dest_file",
    "printing_machine", "dest_url",          "process_name",       "CHANNEL_NAME"};

// The channel category of a sub-channel number, as the text stored in "channel_id".
std::string_view ChannelCategory(int32_t channelItemId);

// Fills *map from `text`, read up to its first NUL (the text need not be terminated).
// First sets "channel_id", "channelitem_id", "process_name", "dest_ip", "event_time" and
// "CHANNEL_NAME" to the empty text (other entries of *map stay), then stores the fields found.
// Answers true when the text was a JSON object and was read. Answers false after a log line:
// "Json is null." (30) for an empty text, "Json is too large." (35) for a text longer than
// kMaxRequestJsonBytes, "Json format error." (35) for text that is not one JSON document, and
// "Json is not an object." (35) for a document that is not an object; the pre-filled fields then
// stay empty and nothing else is stored.
bool ParseRequestJson(std::string_view text, RequestMap* map);

// The same for a command's first buffer of `length` bytes; a null buffer is the empty text.
bool ParseRequestJson(const uint8_t* buffer, uint32_t length, RequestMap* map);

// True when the record in the first buffer is longer than kMaxRequestJsonBytes (up to its first
// NUL): the parser refuses it, and what it names cannot be known.
bool RequestRecordTooLong(const uint8_t* buffer, uint32_t length);

}  // namespace cg

#endif  // CG_REQUEST_REQUESTRECORD_H_
