// Rule-hit details of an incident log: for every hit result tree, which rules hit and how often,
// which of their items matched (keywords, expressions, identifiers, fingerprints, semantic
// features), and the context texts around the matches (MatchSnippets.h). After all trees the
// record gets "hit_number", "matchrule_name", "matchrule_number", "matchrule_contents" and
// "details" from what was collected here.
//
// How a tree is read. Its nodes are walked depth first and only the leaves count: a leaf with state
// 1 names (by its policy index) a rule of the policy tree. The rule's type decides what is read
// from its result: keyword-like rules (types 0, 1, 2, 4) give their matched items and their match
// positions, fingerprints (3) their items and positions, semantic features (5) their items and up
// to the fragment limit of their texts (an inner array of "details"), file type and size rules
// (8, 9) one content entry each; types 7, 10, 11 and 12 are not reported. Positions are collected
// until the limit of the settings block's log fragments is reached; a match record that crosses
// the limit is cut in place (the engine's output then holds the shortened count). After the
// leaves, the tree's positions become one inner array of context texts in "details".
//
// Every failure costs only the leaf or tree concerned, with a log line. Single-threaded: each
// record has its own collections.
#ifndef CG_INCIDENT_RULEHITS_H_
#define CG_INCIDENT_RULEHITS_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "Common/VnDLP.h"
#include "incident/LogFields.h"
#include "policystate/RuleActions.h"

namespace cg {

// (content-type name, item text) in order of collection.
using ContentList = std::list<std::pair<std::string, std::string>>;
// Rule name to its count, ascending byte-wise keys.
using HitCounts = std::map<std::string, int64_t>;

// Room of a tree's position buffer before it has to grow.
inline constexpr size_t kFragmentBufferRoom = 2000;

// What one result tree is read with: `fragmentIndex` (1 + the tree's position among the record's
// trees) selects the content-tree node the positions refer to; `fragmentLimit` is the number of
// log fragments of the settings the record was read with.
struct TreeLogSource {
  int fragmentIndex;
  const vndlp::wrapper::CVnResultTree& tree;
  const vndlp::wrapper::CVnPolicyTree& policyTree;
  const vndlp::wrapper::CVnContentTree& contentTree;
  const NameMap& nameMap;
  uint32_t fragmentLimit;
};

// What the trees of one record told so far: their contents, the hit counts per rule name, and
// every context text followed by one space.
struct TreeLogs {
  ContentList contents;
  HitCounts hits;
  std::string summary;
};

// Collects one result tree into what the record's earlier trees collected (`collected`) and
// answers the whole: a file type or size rule counts once per record, so each tree adds to the
// counts of the trees before it. `details` is the record's compact details writer (an array is
// open); the tree's inner arrays are written into it in order.
TreeLogs GetTreeLogs(const TreeLogSource& source, TreeLogs collected, CompactWriter* details);

// Appends the (content-type name, item text) pairs of one job of a rule of `ruleType` (0 to 5).
// A null job logs "CEdlpLog::GetContentName pObj Is Null" and adds nothing.
void GetContentName(int ruleType, const vndlp::policyengine::CVnJob* job, ContentList* contents);

// "hit_number": the low 32 bits of every count, summed.
int32_t HitNumber(const HitCounts& hits);

// Writes "matchrule_name", "matchrule_number" and "matchrule_contents".
void WriteRuleFields(LogWriter& writer, ContentList contents, const HitCounts& hits,
                     const NameMap& nameMap);
// Writes `fieldName` as the grouped contents: per content type (ascending) and item text
// (ascending) one compact {"rule_name": text, "type": content type}; file type and size rules
// appear once as "文件类型" / "文件大小".
void WriteContents(LogWriter& writer, std::string_view fieldName, const ContentList& contents);

}  // namespace cg

#endif  // CG_INCIDENT_RULEHITS_H_
