// The request record that a hook puts in the first buffer of a channel command: a JSON object
// with the number fields "channelitem_id" and "event_time" and the text fields the host's request
// parser reads, written in that parser's order.
#ifndef CG_TOOLS_CGCTL_REQUESTJSON_H_
#define CG_TOOLS_CGCTL_REQUESTJSON_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cg::cgctl {

struct RequestRecord {
  std::optional<int32_t> channelItemId;
  std::optional<int64_t> eventTime;
  std::map<std::string, std::string> texts;  // field name -> UTF-8 value
};

// The text fields of the record, in the order the request parser reads them.
const std::vector<std::string_view>& RequestTextFields();
bool IsRequestTextField(std::string_view name);

// Writes the record as compact JSON: the number fields first, then the text fields in the list's
// order (a field not in the list is not written). Answers false, with *json empty, when a text is
// not valid UTF-8.
bool WriteRequestJson(const RequestRecord& record, std::string* json);

}  // namespace cg::cgctl

#endif  // CG_TOOLS_CGCTL_REQUESTJSON_H_
