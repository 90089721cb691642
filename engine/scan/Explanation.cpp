/*
 * Turns the record of a scan into JSON text, and supplies the wording and masking with which that
 * record is filled. ExplainRule and ExplainNearMisses call MaskValue, DescribeIdentifier and
 * DetectorOfRuleType while they fill the structs; ExplanationJson later walks the finished structs
 * from objects down to matches, passing one writer along. Nothing is masked during writing, so a
 * value must be masked before it is stored. The functions share no state but a constant table.
 */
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

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9 &
// 0xC0 is 0x80 and does not, so the result is 1.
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

// An empty value leaves the key out altogether, so a reader of the JSON must take a missing key as
// "not known".
void OptionalText(Writer& w, const char* key, const std::string& value) {
  if (!value.empty()) Text(w, key, value);
}

void Field(Writer& w, const char* key, uint64_t value) {
  w.Key(key);
  w.Uint64(value);
}

// With only the uint64_t and int overloads, a uint32_t argument is ambiguous and does not compile;
// callers widen it first, as in uint64_t{r.count}.
void Field(Writer& w, const char* key, int value) {
  w.Key(key);
  w.Int(value);
}

void Flag(Writer& w, const char* key, bool value) {
  w.Key(key);
  w.Bool(value);
}

// Writes `key` as an array with one element per item, each written by `write`.
template <typename Items, typename WriteItem>
void Array(Writer& w, const char* key, const Items& items, WriteItem write) {
  // An empty list still gives its key, with [] as the value.
  w.Key(key);
  w.StartArray();
  for (const auto& item : items) write(w, item);
  w.EndArray();
}

void WriteString(Writer& w, const std::string& text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteMatch(Writer& w, const ExplainedMatch& m) {
  w.StartObject();
  Text(w, "item", m.item);
  Field(w, "offset", m.offset);
  Field(w, "length", m.length);
  Text(w, "value", m.value);
  OptionalText(w, "what", m.what);
  if (!m.validator.empty()) {
    Text(w, "validator", m.validator);
    // The verdict is constant because ExplainRule lists only matches that count; a candidate that
    // failed its check is told as a near miss instead.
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
  Field(w, "count", uint64_t{r.count});
  Field(w, "min_count", uint64_t{r.minCount});
  OptionalText(w, "measured", r.measured);
  // May hold fewer elements than "count" says, since ExplainRule stops listing at
  // kMaxExplainedMatches.
  Array(w, "matches", r.matches, WriteMatch);
  w.EndObject();
}

void WriteTarget(Writer& w, const ExplainedTarget& t) {
  w.StartObject();
  Text(w, "name", t.name);
  Field(w, "severity", t.severity);
  Flag(w, "hit", t.hit);
  Text(w, "channel", t.channel);
  Text(w, "condition", t.condition);
  Array(w, "rules", t.rules, WriteRule);
  w.EndObject();
}

// A rule found too few times has no single place in the text: its item is written as "", its
// offset and length as 0, and its value is left out.
void WriteNearMiss(Writer& w, const NearMiss& n) {
  w.StartObject();
  Text(w, "rule", n.rule);
  Text(w, "item", n.item);
  Field(w, "offset", n.offset);
  Field(w, "length", n.length);
  OptionalText(w, "value", n.value);
  Text(w, "reason", n.reason);
  w.EndObject();
}

void WriteObject(Writer& w, const ExplainedObject& o) {
  w.StartObject();
  Field(w, "node", o.node);
  Text(w, "path", o.path);
  Text(w, "object", o.object);
  OptionalText(w, "type", o.type);
  Flag(w, "hit", o.hit);
  Field(w, "severity", o.severity);
  Array(w, "targets", o.targets, WriteTarget);
  Array(w, "near_misses", o.nearMisses, WriteNearMiss);
  w.EndObject();
}

}  // namespace

std::string MaskValue(std::string_view value) {
  const size_t count = CodePointCount(value);
  // The steps leave something hidden at each length from 3 up: 12 characters keep 4+4 and hide 4,
  // 6 keep 2+2 and hide 2, 3 keep 1+1 and hide 1. Below 3 nothing is kept.
  const size_t keep = count >= 12 ? 4 : count >= 6 ? 2 : count >= 3 ? 1 : 0;
  std::string masked;
  size_t index = 0;
  for (size_t i = 0; i < value.size();) {
    // Takes in the continuation bytes, so that a multi-byte character is kept or replaced whole;
    // cutting one in two would put broken UTF-8 into the JSON.
    size_t next = i + 1;
    while (next < value.size() && (static_cast<unsigned char>(value[next]) & 0xC0) == 0x80) ++next;
    // For a 16-digit card number keep is 4: indexes 0 to 3 pass the first test, 12 to 15 the
    // second (12 + 4 >= 16), and 4 to 11 become eight asterisks. With keep 0, index + 0 stays
    // below count and "ab" gives "**".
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

// Looks the name up by exact comparison, case included. The pointers returned are to string
// literals and stay valid for the whole run.
IdentifierWords DescribeIdentifier(std::string_view name) {
  for (const IdentifierEntry& entry : kIdentifierWords) {
    if (name == entry.name) return entry.words;
  }
  // A null display tells the caller to use the identifier's own name; it must be tested before it
  // is made into a string.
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
  Field(w, "objects_decided", uint64_t{explanation.objectsDecided});
  Array(w, "objects", explanation.objects, WriteObject);
  Array(w, "unread", notes, WriteString);
  // Derived from the reasons, so the flag and the list below it cannot disagree.
  Flag(w, "incomplete", !incompleteReasons.empty());
  Array(w, "incomplete_reasons", incompleteReasons, WriteString);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace vndlp::engine
