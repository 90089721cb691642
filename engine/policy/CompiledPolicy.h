// The engine's compiled form of one policy: the policy tree callers see, plus what the scan needs
// to evaluate it quickly (node roles, expressions as postfix programs, rules by dense id, and the
// one pattern database of every keyword, expression, data identifier and semantic term, and the
// fingerprints and record sets the rules name). Immutable after the compile and shared read-only
// by every scanning thread.
#ifndef VNDLP_ENGINE_POLICY_COMPILEDPOLICY_H_
#define VNDLP_ENGINE_POLICY_COMPILEDPOLICY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/VnPolicy.h"
#include "engine/detect/Detectors.h"
#include "engine/detect/EdmStore.h"
#include "engine/match/DataIdentifiers.h"
#include "engine/match/PatternSet.h"
#include "engine/policy/RuleFields.h"

namespace vndlp::engine {

// One step of a postfix program over node states: push the state of a node, or combine the top
// `arg` states with and/or, or negate the top one.
struct ExprOp {
  enum Kind : uint8_t { kPush, kNot, kAnd, kOr };
  Kind kind = kPush;
  uint32_t arg = 0;  // kPush: policy node index; kAnd, kOr: operand count
};

enum class NodeRole : uint8_t { kRoot, kTarget, kChannel, kRule, kCombination };

struct NodeInfo {
  NodeRole role = NodeRole::kRoot;
  int32_t rule = -1;         // kRule: the rule id
  int32_t target = -1;       // the target this node belongs to (kTarget: itself); -1 for the root
  std::vector<ExprOp> expr;  // kTarget (may be empty: channel only), kCombination
};

// How a rule is decided.
enum class RuleClass : uint8_t {
  kContent,   // keywords, expressions, identifiers, semantic features: the pattern scan of the text
  kFile,      // file type, file size: measured on the file
  kDocument,  // file and database fingerprints: the normalised tokens of the text
};

// A semantic feature of a type-5 rule: its name (the rule's item) and the score it needs.
struct SemanticFeature {
  std::string name;
  int32_t threshold = 1;
};

// One weighted term of a semantic feature; the rule's patterns are its terms, in this order.
struct SemanticTerm {
  uint32_t feature = 0;
  int32_t weight = 1;
};

struct RuleInfo {
  policyengine::CVnRule* variable = nullptr;  // owned by CompiledPolicy::variables
  int type = 0;
  RuleClass ruleClass = RuleClass::kContent;
  uint32_t minCount = 1;
  uint32_t fields = kAllFields;           // kContent: the parts of the input it looks at
  bool used = false;                      // named by some target
  std::vector<std::string> mimePatterns;  // type 8
  uint64_t minBytes = 0;                  // type 9, inclusive
  uint64_t maxBytes = UINT64_MAX;         // type 9, inclusive
  // Type 2: the identifier of each item, the confidence a candidate needs and the keyword reach.
  std::vector<const match::_DataIdentifierDef*> identifiers;
  uint8_t minConfidence = match::kConfidenceMedium;
  uint32_t proximity = match::kDefaultProximity;
  // Type 3: each item's fingerprint in CompiledPolicy::fingerprints (-1: not registered here).
  std::vector<int32_t> fingerprints;
  int32_t minSimilarity = 50;
  // Type 4: each item's record set (null: not registered here), and what makes a record match.
  std::vector<std::shared_ptr<const detect::StoredEdm>> recordSets;
  uint32_t minColumns = 2;
  uint32_t window = 300;
  // Type 5.
  std::vector<SemanticFeature> features;
  std::vector<SemanticTerm> terms;
};

struct TargetInfo {
  int node = 0;
  int endNode = 0;  // one past the last node of the target's subtree
  int channelNode = -1;
  const policyengine::CVnChannelCondition* channel = nullptr;
  int severity = 0;
};

struct CompiledPolicy {
  policyengine::CVnPolicyTree tree;
  std::vector<std::unique_ptr<policyengine::CVnVariable>> variables;
  std::vector<NodeInfo> nodes;  // by policy node index
  std::vector<RuleInfo> rules;  // by rule id
  std::vector<TargetInfo> targets;
  // By pattern id: the rule and the item within the rule.
  std::vector<uint32_t> patternRule;
  std::vector<uint32_t> patternItem;
  std::shared_ptr<const match::PatternSet> patterns;  // null when no used rule has patterns
  bool hasFileTypeRules = false;
  // The registered detection data that used rules name, loaded at the compile.
  detect::FingerprintIndex fingerprints;
  std::string edmSalt;
  bool hasDocumentRules = false;  // some used rule is of class kDocument
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_POLICY_COMPILEDPOLICY_H_
