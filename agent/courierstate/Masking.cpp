/*
 * Hides the matched values in an incident log while the record's other fields stay as they are.
 * MaskLog parses the log and gathers the rule items first, because their types label a match in
 * full mode. It then masks the matches in the details lists, replaces the same values in the
 * surrounding texts, and last rewrites the rule items, which needs the set of values collected on
 * the way. Both fields carry JSON inside strings, so each string is parsed, changed and serialized
 * back into the record.
 */
#include "Masking.h"

#include <algorithm>
#include <set>
#include <vector>

#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace reportcourier {
namespace {

using rapidjson::Document;
using rapidjson::Value;

// Offsets of the code points of a UTF-8 text (continuation bytes are not starts).
std::vector<size_t> CodePointStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    // The top two bits 10 mark a continuation byte. For the bytes C3 A9 31 the starts are 0 and 2,
    // so cutting valid UTF-8 at a start does not split a character.
    if ((uint8_t(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

std::string Compact(const Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// A value that is not a string gives an empty view, so callers can compare or parse without a type
// check. The view points into the value and holds only while that value is unchanged.
std::string_view Text(const Value& value) {
  return value.IsString() ? std::string_view(value.GetString(), value.GetStringLength())
                          : std::string_view();
}

// Returns a pointer into the record, so a write through it changes what MaskLog serializes. An
// entry of the right name that lacks `member` is passed over and the search goes on; null means
// none was found.
Value* FieldValue(Document& record, const char* name, const char* member) {
  if (!record.IsObject() || !record.HasMember("fields") || !record["fields"].IsArray())
    return nullptr;
  for (auto& field : record["fields"].GetArray()) {
    if (!field.IsObject() || !field.HasMember("name") || Text(field["name"]) != name) continue;
    auto it = field.FindMember(member);
    if (it != field.MemberEnd()) return &it->value;
  }
  return nullptr;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The search resumes behind the inserted text. A value of "*" masks partially to "*", and
// searching again from the same spot would not end.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

struct RuleItem {
  std::string item;
  std::string type;
};

// Works on its own copy of the rule items, so rewriting them in the record does not change how
// types are found.
class Masker {
 public:
  Masker(MaskMode mode, std::vector<RuleItem> items) : m_mode(mode), m_items(std::move(items)) {}

  // The type a matched text is of: a keyword it equals, else the first type that is not a keyword.
  std::string TypeOf(std::string_view match) const {
    // Case is ignored, so the match "Secret" takes the type of a keyword item "secret".
    const std::string lower = Lower(match);
    for (const RuleItem& item : m_items) {
      if (item.type == "KEYWORD" && Lower(item.item) == lower) return item.type;
    }
    for (const RuleItem& item : m_items) {
      if (item.type != "KEYWORD") return item.type;
    }
    // Reached when the items are all keywords, or when there are none and the label is MATCH.
    return m_items.empty() ? "MATCH" : m_items.front().type;
  }

  std::string Mask(std::string_view value, const std::string& type) const {
    if (m_mode == MaskMode::kFull) return "[" + type + "]";
    return MaskPartially(value);
  }

 private:
  MaskMode m_mode;
  std::vector<RuleItem> m_items;
};

}  // namespace

// Ten characters give keep = min(4, 10 / 4) = 2, so "ABCDEFGHIJ" becomes "AB******IJ". Below four
// characters keep is 0 and each character turns into '*'.
std::string MaskPartially(std::string_view value) {
  const std::vector<size_t> starts = CodePointStarts(value);
  const size_t n = starts.size();
  const size_t keep = std::min<size_t>(4, n / 4);
  // For an empty value `starts` has no element to index, hence the test before starts[keep].
  std::string out(value.substr(0, keep < n ? starts[keep] : value.size()));
  for (size_t i = keep; i + keep < n; ++i) out += '*';
  if (keep > 0 && n >= keep) out += value.substr(starts[n - keep]);
  return out;
}

std::string MaskLog(std::string_view logText, MaskMode mode) {
  if (mode == MaskMode::kNone) return std::string(logText);
  Document record;
  record.Parse(logText.data(), logText.size());
  if (record.HasParseError() || !record.IsObject()) return std::string(logText);
  auto& alloc = record.GetAllocator();

  // The rule contents: parse each item, mask a keyword's text.
  std::vector<RuleItem> items;
  Value* contents = FieldValue(record, "matchrule_contents", "value_string");
  if (contents != nullptr && contents->IsArray()) {
    for (auto& text : contents->GetArray()) {
      Document item;
      item.Parse(Text(text).data(), Text(text).size());
      if (!item.HasParseError() && item.IsObject() && item.HasMember("rule_name") &&
          item["rule_name"].IsString()) {
        items.push_back({std::string(Text(item["rule_name"])),
                         item.HasMember("type") ? std::string(Text(item["type"])) : std::string()});
      }
    }
  }
  Masker masker(mode, items);

  // The context texts: every match, and the same value wherever else it stands.
  std::set<std::string> values;
  std::vector<std::pair<std::string, std::string>> replacements;  // value -> masked
  Value* details = FieldValue(record, "details", "single_string");
  if (details != nullptr && details->IsString()) {
    Document lists;
    lists.Parse(Text(*details).data(), Text(*details).size());
    if (!lists.HasParseError() && lists.IsArray()) {
      for (auto& list : lists.GetArray()) {
        if (!list.IsArray()) continue;
        // Text, match, text makes an odd length, so an odd list is read as context. In a list of
        // even length every non-empty string counts as a match.
        const bool context = list.Size() % 2 == 1;
        for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
          if (!list[i].IsString() || (context && i % 2 == 0)) continue;
          std::string value(Text(list[i]));
          if (value.empty()) continue;
          std::string masked = masker.Mask(value, masker.TypeOf(value));
          if (values.insert(value).second) replacements.emplace_back(value, masked);
          // Given an allocator, SetString copies the characters, so the local string may go out of
          // scope.
          list[i].SetString(masked.c_str(), rapidjson::SizeType(masked.size()),
                            lists.GetAllocator());
        }
      }
      // Longer values first, so a value inside another is not masked twice.
      std::sort(replacements.begin(), replacements.end(),
                [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
      // A second pass, because a value matched in a later list must also be masked in the texts of
      // an earlier one. The sort matters here: with 12345678 and 1234 in partial mode, replacing
      // 1234 first would leave 1**45678, which the longer value no longer matches.
      for (auto& list : lists.GetArray()) {
        if (!list.IsArray() || list.Size() % 2 == 0) continue;
        for (rapidjson::SizeType i = 0; i < list.Size(); i += 2) {
          if (!list[i].IsString()) continue;
          std::string text(Text(list[i]));
          for (const auto& [value, masked] : replacements) ReplaceAll(&text, value, masked);
          list[i].SetString(text.c_str(), rapidjson::SizeType(text.size()), lists.GetAllocator());
        }
      }
      const std::string text = Compact(lists);
      details->SetString(text.c_str(), rapidjson::SizeType(text.size()), alloc);
    }
  }

  if (contents != nullptr && contents->IsArray()) {
    for (auto& text : contents->GetArray()) {
      Document item;
      item.Parse(Text(text).data(), Text(text).size());
      if (item.HasParseError() || !item.IsObject() || !item.HasMember("rule_name") ||
          !item["rule_name"].IsString()) {
        continue;
      }
      const std::string name(Text(item["rule_name"]));
      const std::string type = item.HasMember("type") ? std::string(Text(item["type"])) : "";
      // A keyword item is the matched word itself and is masked even if details holds no match.
      // Any other item is masked only when it equals a collected value byte for byte.
      bool matched = type == "KEYWORD" || values.count(name) != 0;
      if (!matched) continue;
      const std::string masked = masker.Mask(name, type.empty() ? "MATCH" : type);
      item["rule_name"].SetString(masked.c_str(), rapidjson::SizeType(masked.size()),
                                  item.GetAllocator());
      const std::string out = Compact(item);
      text.SetString(out.c_str(), rapidjson::SizeType(out.size()), alloc);
    }
  }
  return Compact(record);
}

}  // namespace reportcourier
