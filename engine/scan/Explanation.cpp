#include "engine/scan/Explanation.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Common/VnPolicy.h"

namespace vndlp::engine {
namespace {

struct IdentifierEntry {
  const char* name;
  IdentifierWords words;
};

// One entry per built-in data identifier that people name otherwise than its policy name.
constexpr IdentifierEntry kIdentifierWords[] = {
    {"credit_card", {"payment card number", "Luhn check digit"}},
    {"card_visa", {"Visa card number", "Luhn check digit and Visa issuer range"}},
    {"card_mastercard", {"Mastercard number", "Luhn check digit and Mastercard issuer range"}},
    {"card_amex", {"American Express card number", "Luhn check digit and Amex issuer range"}},
    {"card_discover", {"Discover card number", "Luhn check digit and Discover issuer range"}},
    {"card_jcb", {"JCB card number", "Luhn check digit and JCB issuer range"}},
    {"card_unionpay", {"UnionPay card number", "Luhn check digit and UnionPay issuer range"}},
    {"card_diners", {"Diners Club card number", "Luhn check digit and Diners issuer range"}},
    {"cn_bank_card", {"bank card number", "Luhn check digit and bank issuer range"}},
    {"cn_resident_id", {"resident identity number", "region, birth date and MOD 11-2 check digit"}},
    {"cn_mobile_phone", {"mobile phone number", "mobile number ranges"}},
    {"cn_landline", {"landline phone number", "area code"}},
    {"intl_phone", {"international phone number", "country code and length"}},
    {"email", {"e-mail address", "address form"}},
    {"iban", {"IBAN", "country length and mod 97 check digits"}},
    {"us_ssn", {"social security number", "area, group and serial rules"}},
    {"ipv4", {"IPv4 address", "octet ranges"}},
    {"ipv6", {"IPv6 address", "address form"}},
    {"cn_passport", {"passport number", "passport number form"}},
    {"passport_mrz", {"passport machine-readable line", "MRZ check digits"}},
    {"swift_bic", {"SWIFT/BIC code", "country letters"}},
    {"uk_nino", {"national insurance number", "prefix and suffix letters"}},
    {"aws_access_key", {"AWS access key", "key form"}},
    {"github_token", {"GitHub token", "token form"}},
    {"slack_token", {"Slack token", "token form"}},
    {"google_api_key", {"Google API key", "key form"}},
    {"stripe_key", {"Stripe key", "key form"}},
    {"private_key", {"private key", "key block form"}},
};

size_t CodePointCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void Text(Writer& w, const char* key, std::string_view value) {
  w.Key(key);
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void OptionalText(Writer& w, const char* key, const std::string& value) {
  if (!value.empty()) Text(w, key, value);
}

void WriteMatch(Writer& w, const ExplainedMatch& m) {
  w.StartObject();
  Text(w, "item", m.item);
  w.Key("offset");
  w.Uint64(m.offset);
  w.Key("length");
  w.Uint64(m.length);
  Text(w, "value", m.value);
  OptionalText(w, "what", m.what);
  if (!m.validator.empty()) {
    Text(w, "validator", m.validator);
    Text(w, "verdict", "valid");
  }
  OptionalText(w, "confidence", m.confidence);
  OptionalText(w, "keyword", m.keyword);
  w.EndObject();
}

void WriteRule(Writer& w, const ExplainedRule& r) {
  w.StartObject();
  Text(w, "name", r.name);
  Text(w, "detector", r.detector);
  Text(w, "state", r.state);
  w.Key("count");
  w.Uint(r.count);
  w.Key("min_count");
  w.Uint(r.minCount);
  OptionalText(w, "measured", r.measured);
  w.Key("matches");
  w.StartArray();
  for (const ExplainedMatch& m : r.matches) WriteMatch(w, m);
  w.EndArray();
  w.EndObject();
}

void WriteTarget(Writer& w, const ExplainedTarget& t) {
  w.StartObject();
  Text(w, "name", t.name);
  w.Key("severity");
  w.Int(t.severity);
  w.Key("hit");
  w.Bool(t.hit);
  Text(w, "channel", t.channel);
  Text(w, "condition", t.condition);
  w.Key("rules");
  w.StartArray();
  for (const ExplainedRule& r : t.rules) WriteRule(w, r);
  w.EndArray();
  w.EndObject();
}

void WriteObject(Writer& w, const ExplainedObject& o) {
  w.StartObject();
  w.Key("node");
  w.Int(o.node);
  Text(w, "path", o.path);
  Text(w, "object", o.object);
  OptionalText(w, "type", o.type);
  w.Key("hit");
  w.Bool(o.hit);
  w.Key("severity");
  w.Int(o.severity);
  w.Key("targets");
  w.StartArray();
  for (const ExplainedTarget& t : o.targets) WriteTarget(w, t);
  w.EndArray();
  w.Key("near_misses");
  w.StartArray();
  for (const NearMiss& n : o.nearMisses) {
    w.StartObject();
    Text(w, "rule", n.rule);
    Text(w, "item", n.item);
    w.Key("offset");
    w.Uint64(n.offset);
    w.Key("length");
    w.Uint64(n.length);
    OptionalText(w, "value", n.value);
    Text(w, "reason", n.reason);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace

std::string MaskValue(std::string_view value) {
  const size_t count = CodePointCount(value);
  const size_t keep = count >= 12 ? 4 : count >= 6 ? 2 : count >= 3 ? 1 : 0;
  std::string masked;
  size_t index = 0;
  for (size_t i = 0; i < value.size();) {
    size_t next = i + 1;
    while (next < value.size() && (static_cast<unsigned char>(value[next]) & 0xC0) == 0x80) ++next;
    if (index < keep || index + keep >= count) {
      masked.append(value.substr(i, next - i));
    } else {
      masked.push_back('*');
    }
    ++index;
    i = next;
  }
  return masked;
}

IdentifierWords DescribeIdentifier(std::string_view name) {
  for (const IdentifierEntry& entry : kIdentifierWords) {
    if (name == entry.name) return entry.words;
  }
  return {nullptr, "pattern"};
}

const char* DetectorOfRuleType(int ruleType) {
  switch (ruleType) {
    case policyengine::MATCH_RULE_KEYWORD: return "keyword";
    case policyengine::MATCH_RULE_REGEX: return "regex";
    case policyengine::MATCH_RULE_DATA_IDENTIFIER: return "data identifier";
    case policyengine::MATCH_RULE_FILE_FINGERPRINT: return "file fingerprint";
    case policyengine::MATCH_RULE_DB_FINGERPRINT: return "exact data match";
    case policyengine::MATCH_RULE_SEMANTIC_FEATURE: return "semantic feature";
    case policyengine::MATCH_RULE_FILE_TYPE: return "file type";
    case policyengine::MATCH_RULE_FILE_SIZE: return "file size";
    default: return "rule";
  }
}

std::string ExplanationJson(const Explanation& explanation, const std::vector<std::string>& notes,
                            const std::vector<std::string>& incompleteReasons) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  Text(w, "policy", explanation.policy);
  Text(w, "channel", explanation.channel);
  w.Key("objects_decided");
  w.Uint(explanation.objectsDecided);
  w.Key("objects");
  w.StartArray();
  for (const ExplainedObject& o : explanation.objects) WriteObject(w, o);
  w.EndArray();
  w.Key("unread");
  w.StartArray();
  for (const std::string& note : notes) w.String(note.data(), static_cast<rapidjson::SizeType>(note.size()));
  w.EndArray();
  w.Key("incomplete");
  w.Bool(!incompleteReasons.empty());
  w.Key("incomplete_reasons");
  w.StartArray();
  for (const std::string& reason : incompleteReasons) {
    w.String(reason.data(), static_cast<rapidjson::SizeType>(reason.size()));
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace vndlp::engine
