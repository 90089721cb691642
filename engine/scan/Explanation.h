// The explanation of one scan: why each object was decided as it was, in the engine's own words.
//
// A scan run that is asked to explain (CVnOutput::SetExplain) records, for every object it
// decided and in which something was found, what it already knows at that moment: the targets and
// whether their channel condition and condition held, each rule's count against its minimum, the
// matches with their detector, the validator's verdict, the confidence and the supporting keyword
// that raised it, and the near misses (a candidate whose check digit failed, a keyword inside a
// longer word, a value one confidence level short, a rule found fewer times than it needs). Writing
// the JSON text happens once, after the scan. Nothing here runs when the output does not explain.
//
// Values are never written as found: every identifier and expression match is masked
// ("4111********1111"); keywords are the policy's own words and are written as they matched.
#ifndef VNDLP_ENGINE_SCAN_EXPLANATION_H_
#define VNDLP_ENGINE_SCAN_EXPLANATION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vndlp::engine {

struct ExplainedMatch {
  std::string item;     // the keyword, expression or identifier name of the rule
  uint64_t offset = 0;  // bytes into the object's text
  uint64_t length = 0;
  std::string value;       // masked unless a keyword
  std::string what;        // identifiers: what the value is ("payment card number")
  std::string validator;   // identifiers: what checked the value ("Luhn check digit")
  std::string confidence;  // identifiers: "low", "medium", "high"
  std::string keyword;     // identifiers: the supporting keyword that raised the confidence
};

struct ExplainedRule {
  std::string name;
  std::string detector;  // "keyword", "regex", "data identifier", "file type", ...
  std::string state;     // "matched", "not matched", "not evaluated"
  uint32_t count = 0;
  uint32_t minCount = 1;
  std::string measured;  // file rules: the type or size measured on the file
  std::vector<ExplainedMatch> matches;
};

struct ExplainedTarget {
  std::string name;
  int severity = 0;
  bool hit = false;
  std::string channel;    // "any channel", "accepted", "not accepted"
  std::string condition;  // the target's condition as compiled ("r_a&(r_b|!r_c)")
  std::vector<ExplainedRule> rules;
};

struct NearMiss {
  std::string rule;
  std::string item;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string value;   // masked as matches are
  std::string reason;  // one line
};

struct ExplainedObject {
  int node = 0;        // content node
  std::string path;    // file path, with archive members below it ("a.zip/b/c.txt"), or empty
  std::string object;  // "file", "text", "subject", ...
  std::string type;    // the content type of the file it belongs to, when known
  bool hit = false;
  int severity = 0;
  std::vector<ExplainedTarget> targets;  // the targets that hit or had a rule matching
  std::vector<NearMiss> nearMisses;
};

struct Explanation {
  std::string policy;
  std::string channel;
  uint32_t objectsDecided = 0;
  std::vector<ExplainedObject> objects;  // the decided objects in which something was found
};

// At most this many near misses are told per object: the first ones, in text order per rule.
inline constexpr size_t kMaxNearMisses = 16;
// At most this many matches are listed per rule and object (the count says how many there were).
inline constexpr size_t kMaxExplainedMatches = 32;

// `value` with all but its first and last few characters replaced by '*', one per character
// (UTF-8 aware): 4 kept on each side from 12 characters, 2 from 6, 1 from 3, none below.
std::string MaskValue(std::string_view value);

// How people call a data identifier ("payment card number") and what checks it ("Luhn check
// digit"); the identifier's own name and "pattern" for one this table does not know.
struct IdentifierWords {
  const char* display;
  const char* check;
};
IdentifierWords DescribeIdentifier(std::string_view name);

// The detector word of a rule type ("keyword", "regex", "data identifier", ...).
const char* DetectorOfRuleType(int ruleType);

// The JSON text of an explanation, with the scan's notes (what could not be read) as "unread" and
// the reasons that made the scan incomplete (content not read in full, which the module decides by
// its setting) as "incomplete" and "incomplete_reasons".
std::string ExplanationJson(const Explanation& explanation, const std::vector<std::string>& notes,
                            const std::vector<std::string>& incompleteReasons);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_SCAN_EXPLANATION_H_
