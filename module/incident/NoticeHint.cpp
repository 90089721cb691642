#include "incident/NoticeHint.h"

#include <rapidjson/document.h>

#include "support/Framework.h"

namespace cg {
namespace {

using rapidjson::Value;

std::string Text(const Value& v, const char* key) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsString()
             ? std::string(it->value.GetString(), it->value.GetStringLength())
             : std::string();
}

bool Flag(const Value& v, const char* key) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

const Value* ArrayOf(const Value& v, const char* key) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsArray() ? &it->value : nullptr;
}

// "payment card number" for an identifier, else the detector ("keyword", "regex" as "pattern").
std::string WhatWasFound(const Value& rule, const Value& match) {
  const std::string what = Text(match, "what");
  if (!what.empty()) return what;
  const std::string detector = Text(rule, "detector");
  return detector == "regex" ? "pattern" : detector;
}

}  // namespace

std::string NoticeHint(std::string_view explanationJson, const NameMap& names) {
  if (explanationJson.empty()) return {};
  rapidjson::Document doc;
  doc.Parse(explanationJson.data(), explanationJson.size());
  if (doc.HasParseError() || !doc.IsObject()) return {};
  const Value* objects = ArrayOf(doc, "objects");
  if (objects == nullptr) return {};
  for (const Value& object : objects->GetArray()) {
    if (!object.IsObject() || !Flag(object, "hit")) continue;
    const Value* targets = ArrayOf(object, "targets");
    if (targets == nullptr) continue;
    for (const Value& target : targets->GetArray()) {
      if (!target.IsObject() || !Flag(target, "hit")) continue;
      const Value* rules = ArrayOf(target, "rules");
      if (rules == nullptr) continue;
      for (const Value& rule : rules->GetArray()) {
        if (!rule.IsObject() || Text(rule, "state") != "matched") continue;
        const Value* matches = ArrayOf(rule, "matches");
        if (matches == nullptr || matches->Empty() || !(*matches)[0].IsObject()) continue;
        const Value& match = (*matches)[0];
        const std::string name = Text(rule, "name");
        auto mapped = names.find(name);
        const std::string ruleName = mapped != names.end() && !mapped->second.strName.empty()
                                         ? mapped->second.strName
                                         : name;
        return "Found: " + WhatWasFound(rule, match) + " " + Text(match, "value") + " (rule " +
               ruleName + ")";
      }
    }
  }
  return {};
}

bool NoticeHintsWanted() {
  const std::u16string value = CommonConfigString(u"popup", u"hint");
  return value != u"off" && value != u"0";
}

std::string NoticeWithHint(const std::string& notice, const vndlp::wrapper::CVnOutput& output,
                           const NameMap& names) {
  if (notice.empty() || !NoticeHintsWanted()) return notice;
  const std::string hint = NoticeHint(output.GetExplanation(), names);
  return hint.empty() ? notice : notice + " " + hint;
}

}  // namespace cg
