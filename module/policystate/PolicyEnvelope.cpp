/*
 * Parses the envelope text into two tables and two policy texts, in two stages.
 * ParsePolicyEnvelope first checks that the four members exist with the right types and returns a
 * status at the first fault; only then do the table parsers run, and these skip an unusable
 * element and go on with the next. The two policy texts are copied out as they stand, without
 * being parsed here.
 */
#include "policystate/PolicyEnvelope.h"

#include <rapidjson/document.h>

#include <string>

#include "support/BoundedJson.h"

namespace cg {
namespace {

using rapidjson::Value;

std::string StringOf(const Value& v) {
  // The explicit length keeps a text with an embedded NUL whole.
  return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
}

void ParseNameMap(const Value& namemap, NameMap* out) {
  if (!namemap.IsArray()) return;
  for (const Value& element : namemap.GetArray()) {
    if (!element.IsObject() || !element.HasMember("key") || !element.HasMember("value")) continue;
    const Value& key = element["key"];
    const Value& value = element["value"];
    if (!key.IsString() || !value.IsObject()) continue;
    auto name = value.FindMember("name");
    auto type = value.FindMember("type");
    if (name == value.MemberEnd() || type == value.MemberEnd() || !name->value.IsString() ||
        !type->value.IsString()) {
      continue;
    }
    // emplace keeps the first mapping of a key that comes twice.
    out->emplace(StringOf(key), _NameMapping{StringOf(type->value), StringOf(name->value)});
  }
}

void ParseRuleActions(const Value& act, RuleActionList* out) {
  if (!act.IsArray()) return;
  for (const Value& element : act.GetArray()) {
    if (!element.IsObject() || !element.HasMember("strrulename") ||
        !element.HasMember("actionlist") || !element["strrulename"].IsString()) {
      continue;
    }
    _DlpRuleAction rule;
    rule.strRuleName = StringOf(element["strrulename"]);
    const Value& list = element["actionlist"];
    // A rule whose "actionlist" is not an array is still kept, with no actions.
    if (list.IsArray()) {
      for (const Value& action : list.GetArray()) {
        if (!action.IsObject() || !action.HasMember("iaciontype") ||
            !action.HasMember("strcontext")) {
          continue;
        }
        _DlpActionItem item;
        const Value& type = action["iaciontype"];
        // A type that is not an integer in int range becomes 0, which equals none of the kAction
        // constants, so the item stays in the list but does not count as a block.
        item.iActionType = type.IsInt() ? type.GetInt() : 0;
        item.strContext = StringOf(action["strcontext"]);
        rule.actions.push_back(std::move(item));
      }
    }
    out->push_back(std::move(rule));
  }
}

}  // namespace

Result<PolicyEnvelope> ParsePolicyEnvelope(std::string_view text) {
  auto fail = [](const std::string& what) {
    return Status::InvalidArgument("the envelope " + what);
  };
  text = text.substr(0, text.find('\0'));
  rapidjson::Document doc;
  if (Status parsed = ParseBoundedJson(text, &doc); !parsed.ok())
    return fail("is " + parsed.message());
  if (!doc.IsObject()) return fail("is not a JSON object");
  // Presence is settled first because RapidJSON's operator[] requires the member to exist. The
  // first one missing in this order is named, as in: the envelope lacks "act".
  for (const char* member : {"namemap", "act", "json", "jsonidentity"}) {
    if (!doc.HasMember(member)) return fail(std::string("lacks \"") + member + "\"");
  }
  if (!doc["namemap"].IsArray()) return fail("has a \"namemap\" that is not an array");
  if (!doc["act"].IsArray()) return fail("has an \"act\" that is not an array");
  if (!doc["json"].IsString()) return fail("has a \"json\" that is not a text");
  if (!doc["jsonidentity"].IsString()) return fail("has a \"jsonidentity\" that is not a text");
  PolicyEnvelope envelope;
  ParseNameMap(doc["namemap"], &envelope.nameMap);
  ParseRuleActions(doc["act"], &envelope.ruleActions);
  envelope.contentPolicy = StringOf(doc["json"]);
  envelope.identityPolicy = StringOf(doc["jsonidentity"]);
  return envelope;
}

}  // namespace cg
