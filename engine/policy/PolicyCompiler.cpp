// The policy compiler.
//
// Three passes over the JSON document. First every rule and combination is read and checked on
// its own (names, types, items, options). Then each target is expanded into the policy tree: the
// target node, its channel condition, and one child per name of its condition, where a combination
// becomes a node with children of its own (expanded again at every use, with cycle and depth
// checks). Every target and combination node gets its expression as a postfix program over its
// children's node indices, so that a scan evaluates a tree in one backward sweep. Last, the items
// of every rule that some target uses go into one pattern database, each pattern tagged with a
// dense id that maps back to (rule, item).
#include "engine/config/EngineLog.h"
#include "engine/policy/PolicyCompiler.h"

#include <rapidjson/document.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/detect/EdmStore.h"
#include "engine/detect/FingerprintStore.h"
#include "engine/detect/StoreFiles.h"
#include "engine/extract/FileType.h"
#include "engine/policy/Expression.h"

namespace vndlp::engine {
namespace {

using policyengine::CVnChannelCondition;
using policyengine::CVnDependentVariable;
using policyengine::CVnRule;
using policyengine::CVnTarget;
using policyengine::CVnVariable;
using rapidjson::Value;

// Upper limit on the entries of every list of names in the policy: fields, identifiers, file
// types, fingerprints, record sets, features, channels and processes. Keywords and regex patterns
// have their own limit, kMaxItemsPerRule.
constexpr size_t kMaxNameListEntries = 1000;
constexpr size_t kMaxChannelTextBytes = 256;
constexpr uint32_t kMaxMinCount = 1000000;
// Small enough that a checked severity can be narrowed from int64_t to int without loss.
constexpr int64_t kMaxSeverity = 1000000;

// One row per rule type: the word the policy text uses, the engine's number for it, and the class
// that decides how the rule is prepared. Only kContent rules contribute patterns to the pattern
// database; BuildPatterns skips the others.
struct RuleTypeName {
  const char* name;
  int type;
  RuleClass ruleClass;
};

// The single list of accepted type words. ReadRule also builds its "known:" message from it, so a
// new row shows up there by itself, but it needs a case in ReadRule's switch as well or it ends in
// the default branch.
constexpr RuleTypeName kRuleTypes[] = {
    {"keyword", policyengine::MATCH_RULE_KEYWORD, RuleClass::kContent},
    {"regex", policyengine::MATCH_RULE_REGEX, RuleClass::kContent},
    {"data_identifier", policyengine::MATCH_RULE_DATA_IDENTIFIER, RuleClass::kContent},
    {"file_fingerprint", policyengine::MATCH_RULE_FILE_FINGERPRINT, RuleClass::kDocument},
    {"db_fingerprint", policyengine::MATCH_RULE_DB_FINGERPRINT, RuleClass::kDocument},
    {"semantic_feature", policyengine::MATCH_RULE_SEMANTIC_FEATURE, RuleClass::kContent},
    {"file_type", policyengine::MATCH_RULE_FILE_TYPE, RuleClass::kFile},
    {"file_size", policyengine::MATCH_RULE_FILE_SIZE, RuleClass::kFile},
};

// Searches for the seven letters at any position, ignoring case: "myChannel1" is caught at i = 2.
// The condition adds to i rather than subtracting from size(), so a name shorter than seven bytes
// skips the loop instead of wrapping around.
bool ContainsChannelWord(std::string_view name) {
  for (size_t i = 0; i + 7 <= name.size(); ++i) {
    if (strncasecmp(name.data() + i, "channel", 7) == 0) return true;
  }
  return false;
}

// Everything read from one rule before its variable and RuleInfo exist. The initial values are the
// policy defaults: the readers leave a field alone when its member is absent, so changing a value
// here changes what a silent policy means.
struct RuleDraft {
  std::string name;
  std::string userData;
  const RuleTypeName* type = nullptr;
  std::vector<std::string> items;
  bool caseSensitive = false;
  bool wholeWord = false;
  bool normalize = true;            // matched in the normalised views
  bool decode = true;               // matched in decoded payloads
  bool optionalPunctuation = true;  // keywords: punctuation between letters may be missing
  uint32_t minCount = 1;
  // Starts with every field selected; ReadFields clears it before adding the named ones.
  uint32_t fields = kAllFields;
  std::vector<std::string> mimePatterns;
  uint64_t minBytes = 0;
  // The largest value stands for no upper limit, so a rule with only min_bytes passes the test
  // that the lower bound is not above the upper one.
  uint64_t maxBytes = UINT64_MAX;
  uint8_t minConfidence = match::kConfidenceMedium;
  uint32_t proximity = match::kDefaultProximity;
  int32_t minSimilarity = 50;
  uint32_t minColumns = 2;
  uint32_t window = 300;
  std::vector<SemanticFeature> features;
  // terms and termTexts run in parallel: entry t of one belongs to entry t of the other. The
  // numbers go into RuleInfo, while the texts stay in the compiler until BuildPatterns turns them
  // into keywords.
  std::vector<SemanticTerm> terms;
  std::vector<std::string> termTexts;
};

// Counts the terms of all features of a rule together, not those of one feature.
constexpr size_t kMaxFeatureTerms = 10000;
constexpr int64_t kMaxTermWeight = 1000;
constexpr int64_t kMaxThreshold = 1000000;

// A combination between reading and expansion. The parsed tree is kept because it is expanded
// afresh at every place that names the combination.
struct CombinationDraft {
  std::string name;
  std::string userData;
  ExprAst ast;
  // Not owned: the object lives in CompiledPolicy::variables, and every node made for this
  // combination points to the same one.
  CVnDependentVariable* variable = nullptr;
  // True only while this combination is being expanded further up the call chain, which is how
  // Expand recognises a cycle.
  bool expanding = false;
};

// Holds the state of one compilation. Methods report failure by returning false after Fail has
// stored the message, and callers pass that false straight up, so the first fault ends the run and
// is the one reported.
class Compiler {
 public:
  // Keeps a reference to the options and a plain pointer to the output, so both must outlive the
  // compiler.
  Compiler(const CompileOptions& options, CompiledPolicy* out) : m_options(options), m_out(out) {}

  // The order of the steps matters. Rules and combinations must be known before targets can
  // resolve names, the root must be node 0 before targets are hung under it, and the used marks
  // set by the targets decide what FinishRules loads and BuildPatterns compiles. After a failure
  // the output is left partly filled.
  bool Compile(std::string_view text) {
    // Checked before parsing, so that oversized text costs no parsing work or memory.
    if (text.size() > kMaxPolicyBytes) {
      return Fail("policy", "longer than " + std::to_string(kMaxPolicyBytes) + " bytes");
    }
    rapidjson::Document doc;
    // The iterative parser keeps its own stack on the heap, so deeply nested arrays or objects
    // cannot exhaust the call stack as recursive parsing could.
    doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (doc.HasParseError()) {
      return Fail("policy", "not valid JSON (error " + std::to_string(doc.GetParseError()) +
                                " at offset " + std::to_string(doc.GetErrorOffset()) + ")");
    }
    // Must come before any member lookup, since RapidJSON allows those on objects only.
    if (!doc.IsObject()) return Fail("policy", "must be a JSON object");
    if (!CheckMembers(doc, "policy", {"version", "name", "rules", "combinations", "targets"})) {
      return false;
    }
    // The version may be left out. When given it must be the integer 1; 1.0 and "1" are refused,
    // as neither is an integer to RapidJSON.
    if (auto it = doc.FindMember("version"); it != doc.MemberEnd()) {
      if (!it->value.IsInt() || it->value.GetInt() != 1) return Fail("version", "must be 1");
    }
    std::string rootName = "policy";
    if (!ReadString(doc, "name", "name", false, 128, &rootName)) return false;
    // Also catches a name given as an empty string, which ReadString lets through.
    if (!IsValidName(rootName) || ContainsChannelWord(rootName)) {
      return Fail("name", "must be 1 to 128 of A-Z a-z 0-9 _ . - without the word \"channel\"");
    }
    if (!ReadRules(doc) || !ReadCombinations(doc)) return false;
    // The list owns the variable and the tree receives a plain pointer to it. Moving the
    // unique_ptr when the list grows does not move the object, so such pointers stay valid; the
    // same pattern is used for rules, combinations, targets and channels.
    m_out->variables.push_back(std::make_unique<CVnVariable>(rootName, std::string()));
    // Parent -1 makes this the root. It becomes node 0, the number ReadTarget passes as the parent
    // of every target.
    AddNode(-1, m_out->variables.back().get(), NodeInfo{});
    if (!ReadTargets(doc)) return false;
    FinishRules();
    return BuildPatterns();
  }

  const std::string& Error() const { return m_error; }

 private:
  // Returns false so that a caller can store the message and leave in one statement. The path
  // comes first, as in "rules[2].min_count: must be an integer from 1 to 1000000".
  bool Fail(const std::string& path, const std::string& what) {
    m_error = path + ": " + what;
    return false;
  }

  // Refuses unknown members, so a misspelt option is reported instead of silently falling back to
  // its default. Repeated members are refused because FindMember finds only the first, and the
  // second would be ignored.
  bool CheckMembers(const Value& object, const std::string& path,
                    std::initializer_list<const char*> allowed) {
    std::set<std::string_view> seen;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
      // Built with the stored length, so a key containing a zero byte is compared whole. The view
      // points into the document, which outlives the set.
      const std::string_view key(it->name.GetString(), it->name.GetStringLength());
      const bool known = std::any_of(allowed.begin(), allowed.end(),
                                     [&](const char* name) { return key == name; });
      if (!known) return Fail(path, "unknown member \"" + std::string(key) + "\"");
      if (!seen.insert(key).second)
        return Fail(path, "member \"" + std::string(key) + "\" given twice");
    }
    return true;
  }

  // An absent optional member leaves *out untouched, so the caller's default stands. The path must
  // already include the member's name, unlike in ReadUnsignedIn, which appends it. Limits count
  // bytes, not characters, and an empty string is accepted here; callers that need content check
  // for it.
  bool ReadString(const Value& object, const char* key, const std::string& path, bool required,
                  size_t maxBytes, std::string* out) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return required ? Fail(path, "is missing") : true;
    if (!it->value.IsString()) return Fail(path, "must be a string");
    if (it->value.GetStringLength() > maxBytes) {
      return Fail(path, "longer than " + std::to_string(maxBytes) + " bytes");
    }
    out->assign(it->value.GetString(), it->value.GetStringLength());
    return true;
  }

  bool ReadBool(const Value& object, const char* key, const std::string& path, bool* out) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return true;
    if (!it->value.IsBool()) return Fail(path, "must be true or false");
    *out = it->value.GetBool();
    return true;
  }

  // "required" refuses both a missing and an empty list, while an optional list may be empty,
  // which then counts the same as absent. Entries are appended in order and duplicates are kept,
  // because later steps refer to items by position.
  bool ReadStringList(const Value& object, const char* key, const std::string& path, bool required,
                      size_t maxCount, size_t maxBytes, std::vector<std::string>* out) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return required ? Fail(path, "is missing") : true;
    if (!it->value.IsArray()) return Fail(path, "must be an array of strings");
    if (required && it->value.Empty()) return Fail(path, "must not be empty");
    if (it->value.Size() > maxCount) {
      return Fail(path, "more than " + std::to_string(maxCount) + " entries");
    }
    for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
      const Value& entry = it->value[i];
      // Faults in an entry are reported with its position, for example "rules[0].keywords[3]".
      const std::string entryPath = path + "[" + std::to_string(i) + "]";
      if (!entry.IsString()) return Fail(entryPath, "must be a string");
      if (entry.GetStringLength() == 0) return Fail(entryPath, "must not be empty");
      if (entry.GetStringLength() > maxBytes) {
        return Fail(entryPath, "longer than " + std::to_string(maxBytes) + " bytes");
      }
      out->emplace_back(entry.GetString(), entry.GetStringLength());
    }
    return true;
  }

  // Reads a name and reserves it in one step. Rules, combinations and targets share m_names, so a
  // rule and a combination cannot have the same name and a name in an expression has one meaning.
  bool ReadName(const Value& object, const std::string& path, std::string* name) {
    if (!ReadString(object, "name", path + ".name", true, 128, name)) return false;
    if (!IsValidName(*name)) return Fail(path + ".name", "must be 1 to 128 of A-Z a-z 0-9 _ . -");
    if (ContainsChannelWord(*name)) {
      return Fail(path + ".name", "the word \"channel\" is reserved for channel conditions");
    }
    if (!m_names.insert(*name).second)
      return Fail(path + ".name", "\"" + *name + "\" is used twice");
    return true;
  }

  bool ReadMinCount(const Value& object, const std::string& path, uint32_t* out) {
    auto it = object.FindMember("min_count");
    if (it == object.MemberEnd()) return true;
    // IsUint is tested first, as GetUint is valid only for such a value; it also rules out
    // negative numbers, fractions and strings.
    if (!it->value.IsUint() || it->value.GetUint() < 1 || it->value.GetUint() > kMaxMinCount) {
      return Fail(path + ".min_count",
                  "must be an integer from 1 to " + std::to_string(kMaxMinCount));
    }
    *out = it->value.GetUint();
    return true;
  }

  // "fields": the parts of the input a content rule looks at (RuleFields.h); all when absent.
  bool ReadFields(const Value& rule, const std::string& path, uint32_t* out) {
    // An absent member keeps the draft's initial value. A present one must name at least one
    // field, so a rule cannot end up looking at nothing.
    if (rule.FindMember("fields") == rule.MemberEnd()) return true;
    std::vector<std::string> names;
    if (!ReadStringList(rule, "fields", path + ".fields", true, kMaxNameListEntries, 64, &names)) {
      return false;
    }
    *out = 0;
    // The bits of the names are combined with OR, so naming a field twice changes nothing. A
    // result of zero bits is how an unknown name is recognised.
    for (size_t i = 0; i < names.size(); ++i) {
      const uint32_t bits = RuleFieldBits(names[i]);
      if (bits == 0) {
        return Fail(path + ".fields[" + std::to_string(i) + "]",
                    "unknown field \"" + names[i] + "\" (known: " + RuleFieldList() + ")");
      }
      *out |= bits;
    }
    return true;
  }

  // Reads the name and type first, because which members are allowed depends on the type. Each
  // case then checks the member list before reading its own options, so an option of another type,
  // such as "whole_word" on a regex rule, is refused as unknown.
  bool ReadRule(const Value& rule, const std::string& path, RuleDraft* draft) {
    if (!rule.IsObject()) return Fail(path, "must be an object");
    if (!ReadName(rule, path, &draft->name)) return false;
    std::string typeName;
    if (!ReadString(rule, "type", path + ".type", true, 64, &typeName)) return false;
    for (const RuleTypeName& type : kRuleTypes) {
      // Points into the constant table, so the pointer stays valid after the loop.
      if (typeName == type.name) draft->type = &type;
    }
    if (draft->type == nullptr) {
      std::string known;
      for (const RuleTypeName& type : kRuleTypes)
        known += std::string(known.empty() ? "" : ", ") + type.name;
      return Fail(path + ".type", "unknown rule type \"" + typeName + "\" (known: " + known + ")");
    }
    if (!ReadString(rule, "user_data", path + ".user_data", false, kMaxUserDataBytes,
                    &draft->userData)) {
      return false;
    }
    // The chains of && and || stop at the first reader that fails, which keeps its message from
    // being replaced by a later one.
    switch (draft->type->type) {
      case policyengine::MATCH_RULE_KEYWORD:
        return CheckMembers(
                   rule, path,
                   {"name", "type", "user_data", "keywords", "case_sensitive", "whole_word",
                    "min_count", "fields", "normalize", "decode", "optional_punctuation"}) &&
               ReadFields(rule, path, &draft->fields) && ReadMatchingOptions(rule, path, draft) &&
               ReadBool(rule, "optional_punctuation", path + ".optional_punctuation",
                        &draft->optionalPunctuation) &&
               ReadStringList(rule, "keywords", path + ".keywords", true, kMaxItemsPerRule,
                              kMaxItemBytes, &draft->items) &&
               ReadBool(rule, "case_sensitive", path + ".case_sensitive", &draft->caseSensitive) &&
               ReadBool(rule, "whole_word", path + ".whole_word", &draft->wholeWord) &&
               ReadMinCount(rule, path, &draft->minCount);
      case policyengine::MATCH_RULE_REGEX:
        // Regex rules respect case unless told otherwise, while keywords ignore it. This must be
        // set before ReadBool runs, so that a value in the policy can still override it.
        draft->caseSensitive = true;
        return CheckMembers(rule, path,
                            {"name", "type", "user_data", "patterns", "case_sensitive", "min_count",
                             "fields", "normalize", "decode"}) &&
               ReadFields(rule, path, &draft->fields) && ReadMatchingOptions(rule, path, draft) &&
               ReadStringList(rule, "patterns", path + ".patterns", true, kMaxItemsPerRule,
                              kMaxItemBytes, &draft->items) &&
               ReadBool(rule, "case_sensitive", path + ".case_sensitive", &draft->caseSensitive) &&
               ReadMinCount(rule, path, &draft->minCount);
      case policyengine::MATCH_RULE_DATA_IDENTIFIER: {
        if (!CheckMembers(rule, path,
                          {"name", "type", "user_data", "identifiers", "min_count", "fields",
                           "confidence", "proximity", "normalize", "decode"}) ||
            !ReadFields(rule, path, &draft->fields) || !ReadMatchingOptions(rule, path, draft) ||
            !ReadConfidence(rule, path, draft) ||
            !ReadUnsignedIn(rule, "proximity", path, 1, 100000, &draft->proximity) ||
            !ReadStringList(rule, "identifiers", path + ".identifiers", true, kMaxNameListEntries,
                            128, &draft->items) ||
            !ReadMinCount(rule, path, &draft->minCount)) {
          return false;
        }
        // Every name is checked against the matcher's own list here, so ReadRules later looks up
        // known identifiers only.
        const std::vector<std::string> known = match::PatternSet::DataIdentifierNames();
        for (size_t i = 0; i < draft->items.size(); ++i) {
          if (std::find(known.begin(), known.end(), draft->items[i]) == known.end()) {
            std::string list;
            for (const std::string& name : known) list += (list.empty() ? "" : ", ") + name;
            return Fail(
                path + ".identifiers[" + std::to_string(i) + "]",
                "unknown data identifier \"" + draft->items[i] + "\" (known: " + list + ")");
          }
        }
        return true;
      }
      case policyengine::MATCH_RULE_FILE_TYPE: {
        if (!CheckMembers(rule, path, {"name", "type", "user_data", "file_types"}) ||
            !ReadStringList(rule, "file_types", path + ".file_types", true, kMaxNameListEntries,
                            256, &draft->items)) {
          return false;
        }
        for (size_t i = 0; i < draft->items.size(); ++i) {
          // The resolved MIME patterns of all entries collect in one list. The text as written
          // stays in items, which becomes the item list of the rule's variable.
          if (!ResolveFileType(draft->items[i], &draft->mimePatterns)) {
            return Fail(path + ".file_types[" + std::to_string(i) + "]",
                        "\"" + draft->items[i] + "\" is neither a known file type nor a MIME type");
          }
        }
        return true;
      }
      case policyengine::MATCH_RULE_FILE_SIZE: {
        if (!CheckMembers(rule, path, {"name", "type", "user_data", "min_bytes", "max_bytes"}))
          return false;
        auto minIt = rule.FindMember("min_bytes");
        auto maxIt = rule.FindMember("max_bytes");
        // At least one bound is required, as a rule with neither would accept the whole range from
        // 0 to UINT64_MAX.
        if (minIt == rule.MemberEnd() && maxIt == rule.MemberEnd()) {
          return Fail(path, "a file-size rule needs min_bytes, max_bytes or both");
        }
        if (minIt != rule.MemberEnd()) {
          if (!minIt->value.IsUint64())
            return Fail(path + ".min_bytes", "must be a non-negative integer");
          draft->minBytes = minIt->value.GetUint64();
        }
        if (maxIt != rule.MemberEnd()) {
          if (!maxIt->value.IsUint64())
            return Fail(path + ".max_bytes", "must be a non-negative integer");
          draft->maxBytes = maxIt->value.GetUint64();
        }
        // Equal bounds are allowed. With min_bytes 10 alone, maxBytes is still UINT64_MAX and the
        // rule passes; with 10 and 5 it is refused.
        if (draft->minBytes > draft->maxBytes) return Fail(path, "min_bytes is above max_bytes");
        return true;
      }
      case policyengine::MATCH_RULE_FILE_FINGERPRINT: {
        // ReadUnsignedIn writes a uint32_t but the draft holds a signed value, so the number goes
        // through this local. It starts from the draft's default, which therefore survives when
        // the member is absent.
        uint32_t similarity = static_cast<uint32_t>(draft->minSimilarity);
        if (!CheckMembers(rule, path,
                          {"name", "type", "user_data", "fingerprints", "min_similarity",
                           "min_count", "fields"}) ||
            !ReadFields(rule, path, &draft->fields) ||
            !ReadStringList(rule, "fingerprints", path + ".fingerprints", true, kMaxNameListEntries,
                            128, &draft->items) ||
            !ReadUnsignedIn(rule, "min_similarity", path, 1, 100, &similarity) ||
            !ReadMinCount(rule, path, &draft->minCount)) {
          return false;
        }
        draft->minSimilarity = static_cast<int32_t>(similarity);
        // Only the form of the names is checked. Whether the data exists is found out in
        // LoadDetectionData, where a missing entry is logged and does not fail the policy.
        return CheckStoreNames(draft->items, path + ".fingerprints");
      }
      case policyengine::MATCH_RULE_DB_FINGERPRINT:
        return CheckMembers(rule, path,
                            {"name", "type", "user_data", "record_sets", "min_columns", "window",
                             "min_count", "fields"}) &&
               ReadFields(rule, path, &draft->fields) &&
               ReadStringList(rule, "record_sets", path + ".record_sets", true, kMaxNameListEntries,
                              128, &draft->items) &&
               ReadUnsignedIn(rule, "min_columns", path, 1, 256, &draft->minColumns) &&
               ReadUnsignedIn(rule, "window", path, 1, 1000000, &draft->window) &&
               ReadMinCount(rule, path, &draft->minCount) &&
               CheckStoreNames(draft->items, path + ".record_sets");
      case policyengine::MATCH_RULE_SEMANTIC_FEATURE:
        return CheckMembers(rule, path,
                            {"name", "type", "user_data", "features", "min_count", "fields"}) &&
               ReadFields(rule, path, &draft->fields) && ReadFeatures(rule, path, draft) &&
               ReadMinCount(rule, path, &draft->minCount);
      // Reached only if kRuleTypes gains a type that has no case above.
      default: return Fail(path + ".type", "not a rule type of this engine");
    }
  }

  // "normalize" and "decode": whether the rule also looks at the normalised views and at decoded
  // payloads (both on unless the rule says otherwise).
  bool ReadMatchingOptions(const Value& rule, const std::string& path, RuleDraft* draft) {
    return ReadBool(rule, "normalize", path + ".normalize", &draft->normalize) &&
           ReadBool(rule, "decode", path + ".decode", &draft->decode);
  }

  // Both limits are inclusive, and an absent member keeps the value already in *out. The path is
  // that of the rule; the key is appended for the message.
  bool ReadUnsignedIn(const Value& rule, const char* key, const std::string& path, uint32_t low,
                      uint32_t high, uint32_t* out) {
    auto it = rule.FindMember(key);
    if (it == rule.MemberEnd()) return true;
    if (!it->value.IsUint() || it->value.GetUint() < low || it->value.GetUint() > high) {
      return Fail(path + "." + key,
                  "must be an integer from " + std::to_string(low) + " to " + std::to_string(high));
    }
    *out = it->value.GetUint();
    return true;
  }

  // Without the member the draft keeps medium confidence. The type is tested before the text is
  // taken, since GetString is valid only on a string.
  bool ReadConfidence(const Value& rule, const std::string& path, RuleDraft* draft) {
    auto it = rule.FindMember("confidence");
    if (it == rule.MemberEnd()) return true;
    if (!it->value.IsString() ||
        !match::ParseConfidence(
            std::string_view(it->value.GetString(), it->value.GetStringLength()),
            &draft->minConfidence)) {
      return Fail(path + ".confidence", "must be \"low\", \"medium\" or \"high\"");
    }
    return true;
  }

  bool CheckStoreNames(const std::vector<std::string>& names, const std::string& path) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (!detect::IsValidStoreName(names[i])) {
        return Fail(path + "[" + std::to_string(i) + "]",
                    "must be 1 to 128 of A-Z a-z 0-9 _ . - not starting with a dot");
      }
    }
    return true;
  }

  // "features": [{"name": ..., "threshold": N, "terms": [{"text": ..., "weight": W}, ...]}, ...]
  bool ReadFeatures(const Value& rule, const std::string& path, RuleDraft* draft) {
    auto it = rule.FindMember("features");
    if (it == rule.MemberEnd()) return Fail(path + ".features", "is missing");
    if (!it->value.IsArray() || it->value.Empty())
      return Fail(path + ".features", "must be a non-empty array");
    if (it->value.Size() > kMaxNameListEntries) {
      return Fail(path + ".features",
                  "more than " + std::to_string(kMaxNameListEntries) + " entries");
    }
    // Feature names need to be unique within their rule only; they are not entered in m_names and
    // cannot be used in expressions.
    std::set<std::string> names;
    for (rapidjson::SizeType f = 0; f < it->value.Size(); ++f) {
      const Value& feature = it->value[f];
      const std::string fpath = path + ".features[" + std::to_string(f) + "]";
      if (!feature.IsObject()) return Fail(fpath, "must be an object");
      SemanticFeature parsed;
      if (!CheckMembers(feature, fpath, {"name", "threshold", "terms"}) ||
          !ReadString(feature, "name", fpath + ".name", true, 128, &parsed.name)) {
        return false;
      }
      if (parsed.name.empty() || !names.insert(parsed.name).second)
        return Fail(fpath + ".name", "must be a new, non-empty name");
      auto threshold = feature.FindMember("threshold");
      if (threshold == feature.MemberEnd() || !threshold->value.IsInt64() ||
          threshold->value.GetInt64() < 1 || threshold->value.GetInt64() > kMaxThreshold) {
        return Fail(fpath + ".threshold",
                    "must be an integer from 1 to " + std::to_string(kMaxThreshold));
      }
      parsed.threshold = static_cast<int32_t>(threshold->value.GetInt64());
      auto terms = feature.FindMember("terms");
      if (terms == feature.MemberEnd() || !terms->value.IsArray() || terms->value.Empty()) {
        return Fail(fpath + ".terms", "must be a non-empty array");
      }
      for (rapidjson::SizeType t = 0; t < terms->value.Size(); ++t) {
        const Value& term = terms->value[t];
        const std::string tpath = fpath + ".terms[" + std::to_string(t) + "]";
        if (!term.IsObject()) return Fail(tpath, "must be an object");
        std::string text;
        if (!CheckMembers(term, tpath, {"text", "weight"}) ||
            !ReadString(term, "text", tpath + ".text", true, kMaxItemBytes, &text)) {
          return false;
        }
        if (text.empty()) return Fail(tpath + ".text", "must not be empty");
        // A term without a weight counts 1. Negative weights are allowed, and zero is refused
        // because such a term could not change a sum.
        int64_t weight = 1;
        if (auto w = term.FindMember("weight"); w != term.MemberEnd()) {
          if (!w->value.IsInt64() || w->value.GetInt64() < -kMaxTermWeight ||
              w->value.GetInt64() > kMaxTermWeight || w->value.GetInt64() == 0) {
            return Fail(tpath + ".weight", "must be a non-zero integer from -" +
                                               std::to_string(kMaxTermWeight) + " to " +
                                               std::to_string(kMaxTermWeight));
          }
          weight = w->value.GetInt64();
        }
        // Tested before each addition against the terms gathered from all features so far, so
        // splitting the terms over many features does not raise the limit.
        if (draft->terms.size() >= kMaxFeatureTerms) {
          return Fail(tpath,
                      "more than " + std::to_string(kMaxFeatureTerms) + " terms in the rule");
        }
        // The feature is appended only after its terms, so features.size() is the index it is
        // about to get. With two terms in the first feature and one in the second, terms 0 and 1
        // carry feature 0 and term 2 carries feature 1.
        draft->terms.push_back(
            {static_cast<uint32_t>(draft->features.size()), static_cast<int32_t>(weight)});
        draft->termTexts.push_back(std::move(text));
      }
      // Must come before the next line, which moves the name away along with the rest.
      draft->items.push_back(parsed.name);
      draft->features.push_back(std::move(parsed));
    }
    return true;
  }

  // Turns each draft into a variable and a RuleInfo. The section may be absent, as a policy can
  // consist of targets with channel lists only.
  bool ReadRules(const Value& doc) {
    auto it = doc.FindMember("rules");
    if (it == doc.MemberEnd()) return true;
    if (!it->value.IsArray()) return Fail("rules", "must be an array");
    if (it->value.Size() > kMaxRules)
      return Fail("rules", "more than " + std::to_string(kMaxRules));
    for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
      RuleDraft draft;
      if (!ReadRule(it->value[i], "rules[" + std::to_string(i) + "]", &draft)) return false;
      // The rule's id is its position in m_out->rules. Every rule is either appended or ends the
      // compilation, so the id also equals the index in the JSON array, which BuildPatterns relies
      // on in its error text.
      const uint32_t id = static_cast<uint32_t>(m_out->rules.size());
      auto variable = std::make_unique<CVnRule>(draft.name, draft.userData, draft.type->type, id,
                                                draft.items, draft.minCount);
      RuleInfo info;
      // Taken before the unique_ptr is moved into the list further down; afterwards the local is
      // null.
      info.variable = variable.get();
      info.type = draft.type->type;
      info.ruleClass = draft.type->ruleClass;
      info.minCount = draft.minCount;
      info.fields = draft.fields;
      info.mimePatterns = std::move(draft.mimePatterns);
      info.minBytes = draft.minBytes;
      info.maxBytes = draft.maxBytes;
      info.minConfidence = draft.minConfidence;
      info.proximity = draft.proximity;
      info.minSimilarity = draft.minSimilarity;
      info.minColumns = draft.minColumns;
      info.window = draft.window;
      info.features = std::move(draft.features);
      info.terms = std::move(draft.terms);
      if (info.type == policyengine::MATCH_RULE_DATA_IDENTIFIER) {
        for (const std::string& item : draft.items)
          info.identifiers.push_back(match::FindDataIdentifier(item));
      }
      // Appended for every rule, with an empty list for those without terms, so that m_termTexts
      // can be indexed by rule id. The same holds for m_ruleOptions.
      m_termTexts.push_back(std::move(draft.termTexts));
      // Set as soon as such a rule is read, when it is not yet known whether a target uses it.
      if (info.type == policyengine::MATCH_RULE_FILE_TYPE) m_out->hasFileTypeRules = true;
      m_out->variables.push_back(std::move(variable));
      m_out->rules.push_back(std::move(info));
      m_ruleOptions.push_back({draft.caseSensitive, draft.wholeWord, draft.normalize, draft.decode,
                               draft.optionalPunctuation});
      m_ruleByName[draft.name] = id;
    }
    return true;
  }

  // Parses the expressions but does not resolve their names. That waits for Expand, so a
  // combination may name another that appears later in the list.
  bool ReadCombinations(const Value& doc) {
    auto it = doc.FindMember("combinations");
    if (it == doc.MemberEnd()) return true;
    if (!it->value.IsArray()) return Fail("combinations", "must be an array");
    if (it->value.Size() > kMaxRules)
      return Fail("combinations", "more than " + std::to_string(kMaxRules));
    for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
      const Value& entry = it->value[i];
      const std::string path = "combinations[" + std::to_string(i) + "]";
      if (!entry.IsObject()) return Fail(path, "must be an object");
      CombinationDraft draft;
      std::string expression;
      if (!CheckMembers(entry, path, {"name", "expression", "user_data"}) ||
          !ReadName(entry, path, &draft.name) ||
          !ReadString(entry, "expression", path + ".expression", true, kMaxExpressionLength,
                      &expression) ||
          !ReadString(entry, "user_data", path + ".user_data", false, kMaxUserDataBytes,
                      &draft.userData)) {
        return false;
      }
      std::string error;
      if (!ParseExpression(expression, &draft.ast, &error))
        return Fail(path + ".expression", error);
      // The variable stores the compact rendering rather than the text as typed, so blanks and
      // needless parentheses disappear.
      auto variable = std::make_unique<CVnDependentVariable>(draft.name, draft.userData,
                                                             RenderExpression(draft.ast));
      draft.variable = variable.get();
      m_out->variables.push_back(std::move(variable));
      // Copied first, so that the key does not depend on the draft being moved from in the same
      // call.
      const std::string name = draft.name;
      m_combinations.emplace(name, std::move(draft));
    }
    return true;
  }

  bool ReadTargets(const Value& doc) {
    auto it = doc.FindMember("targets");
    if (it == doc.MemberEnd()) return Fail("targets", "is missing");
    if (!it->value.IsArray() || it->value.Empty())
      return Fail("targets", "must be a non-empty array");
    if (it->value.Size() > kMaxTargets)
      return Fail("targets", "more than " + std::to_string(kMaxTargets));
    for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
      if (!ReadTarget(it->value[i], "targets[" + std::to_string(i) + "]")) return false;
    }
    return true;
  }

  // Checks the entry completely before touching the tree, then adds the target node, its channel
  // node if there is one, and the nodes of its condition. That order gives each target one
  // unbroken run of node indices.
  bool ReadTarget(const Value& entry, const std::string& path) {
    if (!entry.IsObject()) return Fail(path, "must be an object");
    std::string name, userData, condition;
    std::vector<std::string> channels, processes;
    if (!CheckMembers(entry, path,
                      {"name", "severity", "channels", "processes", "condition", "user_data"}) ||
        !ReadName(entry, path, &name) ||
        !ReadString(entry, "user_data", path + ".user_data", false, kMaxUserDataBytes, &userData) ||
        !ReadString(entry, "condition", path + ".condition", false, kMaxExpressionLength,
                    &condition) ||
        !ReadStringList(entry, "channels", path + ".channels", false, kMaxNameListEntries,
                        kMaxChannelTextBytes, &channels) ||
        !ReadStringList(entry, "processes", path + ".processes", false, kMaxNameListEntries,
                        kMaxChannelTextBytes, &processes)) {
      return false;
    }
    auto severityIt = entry.FindMember("severity");
    if (severityIt == entry.MemberEnd()) return Fail(path + ".severity", "is missing");
    if (!severityIt->value.IsInt64() || severityIt->value.GetInt64() < 0 ||
        severityIt->value.GetInt64() > kMaxSeverity) {
      return Fail(path + ".severity",
                  "must be an integer from 0 to " + std::to_string(kMaxSeverity));
    }
    const int severity = static_cast<int>(severityIt->value.GetInt64());
    ExprAst ast;
    // A condition of nothing but blanks counts as absent instead of being a syntax error, so it is
    // acceptable when the target has a channel list.
    const bool hasCondition = condition.find_first_not_of(" \t\r\n") != std::string::npos;
    if (hasCondition) {
      std::string error;
      if (!ParseExpression(condition, &ast, &error)) return Fail(path + ".condition", error);
    }
    // Worked out before the two lists are moved into the channel condition below.
    const bool hasChannel = !channels.empty() || !processes.empty();
    if (!hasCondition && !hasChannel) {
      return Fail(path, "a target needs a condition, a channel list or both");
    }

    // The index the target will get when it is appended at the end. It is needed earlier because
    // each node of the target records it, and nothing else is added to the target list in between.
    const int targetIndex = static_cast<int>(m_out->targets.size());
    auto variable = std::make_unique<CVnTarget>(
        name, userData, hasCondition ? RenderExpression(ast) : std::string(), severity);
    NodeInfo targetInfo;
    targetInfo.role = NodeRole::kTarget;
    targetInfo.target = targetIndex;
    TargetInfo target;
    target.severity = severity;
    target.node = AddNode(0, variable.get(), targetInfo);
    m_out->variables.push_back(std::move(variable));
    if (hasChannel) {
      // The suffix contains the reserved word, so this name cannot collide with one from the
      // policy.
      auto channel = std::make_unique<CVnChannelCondition>(name + ".channel", std::move(channels),
                                                           std::move(processes));
      NodeInfo channelInfo;
      channelInfo.role = NodeRole::kChannel;
      channelInfo.target = targetIndex;
      target.channel = channel.get();
      // The channel node is a child in the tree but no part of the target's postfix program, which
      // covers the names of the condition only. It is found through channelNode, and a target
      // without a condition has an empty program.
      target.channelNode = AddNode(target.node, channel.get(), channelInfo);
      m_out->variables.push_back(std::move(channel));
    }
    if (hasCondition) {
      // Gathered in a local because Expand appends to m_out->nodes. A reference to the node's own
      // expr could dangle once that vector grows, so the node is looked up again by index
      // afterwards.
      std::vector<ExprOp> ops;
      if (!Expand(ast, target.node, targetIndex, 0, path + ".condition", &ops)) return false;
      m_out->nodes[target.node].expr = std::move(ops);
    }
    // One past the target's last node. For the first target, with a channel and two rules, the
    // target is node 1, the channel 2, the rules 3 and 4, and endNode is 5.
    target.endNode = static_cast<int>(m_out->tree.Size());
    m_out->targets.push_back(target);
    return true;
  }

  // Adds to both structures together, so that nodes[i] describes tree node i. Anything that
  // extended only one of them would shift every later index.
  int AddNode(int parent, CVnVariable* variable, NodeInfo info) {
    m_out->nodes.push_back(std::move(info));
    return m_out->tree.AddNode(parent, variable);
  }

  // Adds one child under `parent` for every name of `ast` and lowers `ast` over them.
  bool Expand(const ExprAst& ast, int parent, int target, int depth, const std::string& path,
              std::vector<ExprOp>* ops) {
    // Names are distinct, so "a & (b | a)" gives two children, and its program pushes the node of
    // a twice.
    std::vector<std::string> names;
    CollectNames(ast, &names);
    std::map<std::string, int> nodeOf;
    for (const std::string& name : names) {
      // Tested before every addition, not once at the end. If each combination names two others,
      // the nodes double with every level, so a short policy could otherwise grow very large
      // before it was noticed.
      if (m_out->tree.Size() >= kMaxTreeNodes) {
        return Fail(path,
                    "the policy tree grows beyond " + std::to_string(kMaxTreeNodes) + " nodes");
      }
      if (auto rule = m_ruleByName.find(name); rule != m_ruleByName.end()) {
        NodeInfo info;
        info.role = NodeRole::kRule;
        info.rule = static_cast<int32_t>(rule->second);
        info.target = target;
        nodeOf[name] = AddNode(parent, m_out->rules[rule->second].variable, info);
        // Set only when a target reaches the rule, directly or through combinations. Being named
        // in a combination that no target uses is not enough.
        m_out->rules[rule->second].used = true;
        continue;
      }
      auto combination = m_combinations.find(name);
      if (combination == m_combinations.end()) {
        return Fail(path, "\"" + name + "\" is neither a rule nor a combination");
      }
      CombinationDraft& draft = combination->second;
      // Catches direct and indirect cycles: when a names b and b names a, the second visit to a
      // finds its flag still set. Using the same combination in two separate branches is fine,
      // since the flag is cleared after each expansion.
      if (draft.expanding) return Fail(path, "combination \"" + name + "\" refers to itself");
      // The target's own condition is at depth 0, so at most kMaxCombinationDepth combinations can
      // be nested. This also bounds the recursion of Expand itself.
      if (depth >= kMaxCombinationDepth) {
        return Fail(path,
                    "combinations nested deeper than " + std::to_string(kMaxCombinationDepth));
      }
      NodeInfo info;
      info.role = NodeRole::kCombination;
      info.target = target;
      // Added before its contents are expanded, so a combination's node comes before the nodes
      // below it. The backward sweep depends on this: children are evaluated before the node that
      // needs them.
      const int node = AddNode(parent, draft.variable, info);
      nodeOf[name] = node;
      draft.expanding = true;
      std::vector<ExprOp> childOps;
      // The path changes to the combination, so a fault inside it is reported there and not at the
      // target that led to it.
      const bool ok =
          Expand(draft.ast, node, target, depth + 1, "combinations \"" + name + "\"", &childOps);
      // Cleared before the result is examined, so the flag is reset on both outcomes.
      draft.expanding = false;
      if (!ok) return false;
      m_out->nodes[node].expr = std::move(childOps);
    }
    // Comes last because it needs the node index of every name in the expression.
    Lower(ast, nodeOf, ops);
    return true;
  }

  // Writes operands before their operator. With a, b and c at nodes 3, 4 and 5, "a & (b | !c)"
  // becomes push 3, push 4, push 5, not 1, or 2, and 2.
  static void Lower(const ExprAst& ast, const std::map<std::string, int>& nodeOf,
                    std::vector<ExprOp>* ops) {
    switch (ast.kind) {
      case ExprAst::kName:
        // Expand has entered every collected name in the map or has already failed, so the lookup
        // finds its node.
        ops->push_back({ExprOp::kPush, static_cast<uint32_t>(nodeOf.at(ast.name))});
        return;
      case ExprAst::kNot:
        Lower(ast.children[0], nodeOf, ops);
        ops->push_back({ExprOp::kNot, 1});
        return;
      case ExprAst::kAnd:
      case ExprAst::kOr:
        for (const ExprAst& child : ast.children) Lower(child, nodeOf, ops);
        // The number is how many operands the operator takes, so "a & b & c" needs a single "and
        // 3" after its three pushes.
        ops->push_back({ast.kind == ExprAst::kAnd ? ExprOp::kAnd : ExprOp::kOr,
                        static_cast<uint32_t>(ast.children.size())});
        return;
    }
  }

  // An unused rule is only warned about. It keeps its id, but gets no detection data and no
  // patterns.
  void FinishRules() {
    for (const RuleInfo& rule : m_out->rules) {
      if (!rule.used)
        vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning)
            << "policy rule \"" << rule.variable->GetName() << "\" is named by no target";
    }
    LoadDetectionData();
  }

  // Fingerprints and record sets are the engine's configuration, registered on this machine; a
  // rule that names one that is not registered (yet) loads, logs it, and that item never matches,
  // so a policy pushed before the data does not stop every other rule.
  void LoadDetectionData() {
    // Both maps remember what has been looked up by name, so data shared by several rules is
    // loaded once. Failures are remembered too: a missing fingerprint is logged for the first rule
    // that names it and not again for later ones.
    std::map<std::string, int32_t> fingerprintIds;
    std::map<std::string, std::shared_ptr<const detect::StoredEdm>> recordSets;
    for (RuleInfo& rule : m_out->rules) {
      if (!rule.used) continue;
      const std::vector<std::string>& items = rule.variable->GetItems();
      if (rule.type == policyengine::MATCH_RULE_FILE_FINGERPRINT) {
        // Set by the presence of a used rule, even if none of its data turns out to be registered.
        m_out->hasDocumentRules = true;
        for (const std::string& name : items) {
          auto known = fingerprintIds.find(name);
          if (known == fingerprintIds.end()) {
            detect::StoredFingerprint stored;
            std::string error = "no configuration folder";
            // Stays -1 if loading fails, which marks the item as having no fingerprint.
            int32_t id = -1;
            cg::Status loaded =
                m_options.configFolder.empty()
                    ? cg::Status::NotFound(error)
                    : detect::LoadFingerprint(m_options.configFolder, name, &stored);
            if (!loaded.ok()) {
              error = loaded.message();
              vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning)
                  << "policy rule \"" << rule.variable->GetName() << "\": fingerprint \"" << name
                  << "\" is not registered here (" << error << "); it never matches";
            } else {
              detect::FingerprintIndex& index = m_out->fingerprints;
              // Position of the fingerprint in names and sizes, which grow together.
              id = static_cast<int32_t>(index.names.size());
              index.names.push_back(name);
              index.sizes.push_back(static_cast<uint32_t>(stored.hashes.size()));
              // Builds the reverse index from a hash to the fingerprints containing it. If
              // fingerprints 0 and 1 both contain a hash, its entry lists 0 and 1.
              for (uint64_t hash : stored.hashes)
                index.fingerprintsOf[hash].push_back(static_cast<uint32_t>(id));
            }
            known = fingerprintIds.emplace(name, id).first;
          }
          // One entry per item, in item order, including the -1 entries. Skipping the missing ones
          // would break the match between a rule's items and its fingerprints.
          rule.fingerprints.push_back(known->second);
        }
      } else if (rule.type == policyengine::MATCH_RULE_DB_FINGERPRINT) {
        m_out->hasDocumentRules = true;
        for (const std::string& name : items) {
          auto known = recordSets.find(name);
          if (known == recordSets.end()) {
            auto stored = std::make_shared<detect::StoredEdm>();
            std::string error = "no configuration folder";
            // Stays null unless both the record set and the salt could be read; a null entry marks
            // the item as not registered.
            std::shared_ptr<const detect::StoredEdm> loaded;
            cg::Status read = m_options.configFolder.empty()
                                  ? cg::Status::NotFound(error)
                                  : detect::LoadEdm(m_options.configFolder, name, stored.get());
            // The salt is shared by all record sets and read only once one has loaded; an empty
            // string means it has not been read yet. If it cannot be read, this record set is
            // treated as not registered, and the next one tries again.
            if (read.ok() && m_out->edmSalt.empty()) {
              read = detect::LoadSalt(m_options.configFolder, false, &m_out->edmSalt);
            }
            if (!read.ok()) {
              error = read.message();
              vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning)
                  << "policy rule \"" << rule.variable->GetName() << "\": record set \"" << name
                  << "\" is not registered here (" << error << "); it never matches";
            } else {
              loaded = stored;
            }
            known = recordSets.emplace(name, loaded).first;
          }
          // In item order, like the fingerprints. Rules naming the same record set share one
          // loaded copy.
          rule.recordSets.push_back(known->second);
        }
      }
    }
  }

  // Numbers the patterns of all used content rules in one sequence. If rule 0 has two keywords and
  // rule 2 one regex, patternRule is 0, 0, 2 and patternItem is 0, 1, 0. Rules are visited in id
  // order, so the patterns of one rule are adjacent, which the error path below needs.
  bool BuildPatterns() {
    std::vector<match::PatternSpec> specs;
    for (uint32_t id = 0; id < m_out->rules.size(); ++id) {
      const RuleInfo& rule = m_out->rules[id];
      if (!rule.used || rule.ruleClass != RuleClass::kContent) continue;
      const std::vector<std::string>& items = rule.variable->GetItems();
      if (rule.type == policyengine::MATCH_RULE_SEMANTIC_FEATURE) {
        // The terms of the features, each a keyword (case folded, whole words); the pattern's
        // item is the term's number.
        const std::vector<std::string>& terms = m_termTexts[id];
        for (uint32_t term = 0; term < terms.size(); ++term) {
          // The limit applies to the patterns of all rules together and is tested before each one
          // is added, here and in the loop below.
          if (specs.size() >= kMaxPatterns) {
            return Fail("rules", "more than " + std::to_string(kMaxPatterns) + " patterns in all");
          }
          match::PatternSpec spec;
          spec.kind = match::PatternKind::kKeyword;
          spec.text = terms[term];
          spec.caseSensitive = false;
          spec.wholeWord = true;
          // Must equal the index of the entries added to patternRule and patternItem just below,
          // as those lists are how a pattern id leads back to its rule and item.
          spec.id = static_cast<uint32_t>(specs.size());
          specs.push_back(std::move(spec));
          m_out->patternRule.push_back(id);
          m_out->patternItem.push_back(term);
        }
        continue;
      }
      for (uint32_t item = 0; item < items.size(); ++item) {
        if (specs.size() >= kMaxPatterns) {
          return Fail("rules", "more than " + std::to_string(kMaxPatterns) + " patterns in all");
        }
        match::PatternSpec spec;
        // Semantic rules were handled above, so a content rule that is neither keyword nor regex
        // can only be a data identifier here.
        spec.kind = rule.type == policyengine::MATCH_RULE_KEYWORD ? match::PatternKind::kKeyword
                    : rule.type == policyengine::MATCH_RULE_REGEX
                        ? match::PatternKind::kRegex
                        : match::PatternKind::kDataIdentifier;
        spec.text = items[item];
        const RuleOptions& options = m_ruleOptions[id];
        spec.caseSensitive = options.caseSensitive;
        spec.wholeWord = options.wholeWord;
        spec.normalize = options.normalize;
        spec.decode = options.decode;
        // The option is on by default in every draft, so it is limited here to the kind it is
        // meant for.
        spec.optionalPunctuation =
            spec.kind == match::PatternKind::kKeyword && options.optionalPunctuation;
        spec.proximity = rule.proximity;
        spec.id = static_cast<uint32_t>(specs.size());
        specs.push_back(std::move(spec));
        m_out->patternRule.push_back(id);
        m_out->patternItem.push_back(item);
      }
    }
    // Without compilePatterns the rules have still been checked and numbered, but no database is
    // built. A policy with no content rule in use also ends here, successfully.
    if (specs.empty() || !m_options.compilePatterns) return true;
    auto compiled = match::PatternSet::Compile(specs);
    if (compiled.ok()) {
      m_out->patterns = std::move(*compiled);
      return true;
    }
    const std::string& error = compiled.status().message();
    // Name the rule: compile each rule's patterns alone until one fails (only on this error path).
    for (size_t first = 0; first < specs.size();) {
      // Finds the end of the run of patterns belonging to the same rule. For patternRule 0, 0, 2
      // the runs are [0, 2) and [2, 3).
      size_t end = first;
      while (end < specs.size() && m_out->patternRule[end] == m_out->patternRule[first]) ++end;
      std::vector<match::PatternSpec> alone(specs.begin() + static_cast<std::ptrdiff_t>(first),
                                            specs.begin() + static_cast<std::ptrdiff_t>(end));
      auto aloneSet = match::PatternSet::Compile(alone);
      if (!aloneSet.ok()) {
        const std::string& ruleError = aloneSet.status().message();
        const uint32_t rule = m_out->patternRule[first];
        return Fail("rules[" + std::to_string(rule) + "] \"" +
                        m_out->rules[rule].variable->GetName() + "\"",
                    ruleError.empty() ? "the matcher refused its patterns" : ruleError);
      }
      first = end;
    }
    // Reached when every rule compiles alone and only the whole set is refused, so no single rule
    // can be named.
    return Fail("patterns", error.empty() ? "the matcher refused them" : error);
  }

  // Options needed only while building patterns, kept by rule id here instead of in the compiled
  // policy.
  struct RuleOptions {
    bool caseSensitive;
    bool wholeWord;
    bool normalize;
    bool decode;
    bool optionalPunctuation;
  };

  const CompileOptions& m_options;
  CompiledPolicy* m_out;
  std::string m_error;
  // Every name given to a rule, combination or target so far.
  std::set<std::string> m_names;
  std::map<std::string, uint32_t> m_ruleByName;
  // Entries are changed during expansion, as Expand sets and clears their flag. None are added by
  // then, so its references into the map stay valid.
  std::map<std::string, CombinationDraft> m_combinations;
  std::vector<RuleOptions> m_ruleOptions;
  std::vector<std::vector<std::string>> m_termTexts;  // by rule id: the semantic terms
};

}  // namespace

// Each call builds a new policy object. On failure the partly filled object is dropped and only
// the message is returned; on success it is handed out as const, so its holders share it without
// being able to change it.
cg::Result<std::shared_ptr<const CompiledPolicy>> CompilePolicy(std::string_view text,
                                                                const CompileOptions& options) {
  auto policy = std::make_shared<CompiledPolicy>();
  Compiler compiler(options, policy.get());
  if (!compiler.Compile(text)) return cg::Status::InvalidArgument(compiler.Error());
  return std::shared_ptr<const CompiledPolicy>(std::move(policy));
}

}  // namespace vndlp::engine
