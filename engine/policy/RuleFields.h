// The fields a content rule can be aimed at.
//
// A scan input carries its parts as objects of different kinds: a mail's sender, recipients,
// copy and blind-copy recipients and subject as text properties of their own kinds, the body (or
// an instant message, or printed text) as the text-content property, and attachments or
// documents as root files. A rule's "fields" member names the parts it looks at; the rule then
// matches only on objects of those parts (and on what the engine extracted from them), and reads
// false everywhere else. A rule without "fields" looks at every part.
//
// Each part is one bit; an object's part is decided by the caller's object it came from. Objects
// of a kind that is none of the above belong to every part, so that a rule never misses content
// only because its kind is new.
#ifndef VNDLP_ENGINE_POLICY_RULEFIELDS_H_
#define VNDLP_ENGINE_POLICY_RULEFIELDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "Common/VnScanObjects.h"

namespace vndlp::engine {

inline constexpr uint32_t kFieldSender = 1u << 0;
inline constexpr uint32_t kFieldTo = 1u << 1;
inline constexpr uint32_t kFieldCc = 1u << 2;
inline constexpr uint32_t kFieldBcc = 1u << 3;
inline constexpr uint32_t kFieldSubject = 1u << 4;
inline constexpr uint32_t kFieldBody = 1u << 5;
inline constexpr uint32_t kFieldFiles = 1u << 6;
inline constexpr uint32_t kAllFields = (1u << 7) - 1;

struct RuleFieldName {
  const char* name;
  uint32_t bits;
};

// The names a policy may use, in the order the error message lists them.
inline constexpr RuleFieldName kRuleFieldNames[] = {
    {"sender", kFieldSender},
    {"to", kFieldTo},
    {"cc", kFieldCc},
    {"bcc", kFieldBcc},
    {"recipients", kFieldTo | kFieldCc | kFieldBcc},
    {"subject", kFieldSubject},
    {"body", kFieldBody},
    {"attachments", kFieldFiles},
    {"files", kFieldFiles},
};

// The bits of a field name; 0 for a name that is none of kRuleFieldNames.
inline uint32_t RuleFieldBits(std::string_view name) {
  for (const RuleFieldName& field : kRuleFieldNames) {
    if (name == field.name) return field.bits;
  }
  return 0;
}

inline std::string RuleFieldList() {
  std::string list;
  for (const RuleFieldName& field : kRuleFieldNames) {
    list += (list.empty() ? "" : ", ") + std::string(field.name);
  }
  return list;
}

// The part a caller's object belongs to.
inline uint32_t FieldOfObject(const common::CVnBase* object) {
  if (object == nullptr) return kAllFields;
  if (dynamic_cast<const common::CVnEmbedFile*>(object) != nullptr) return kFieldFiles;
  switch (object->kind) {
    case common::kKindMailSender: return kFieldSender;
    case common::kKindMailRecipients: return kFieldTo;
    case common::kKindMailCopyRecipients: return kFieldCc;
    case common::kKindMailBlindCopyRecipients: return kFieldBcc;
    case common::kKindMailSubject: return kFieldSubject;
    case common::kKindTextContent: return kFieldBody;
    default: return kAllFields;
  }
}

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_POLICY_RULEFIELDS_H_
