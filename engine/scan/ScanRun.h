// One scan of one input into one output.
//
// The run walks the input's objects in order and builds the content tree in pre-order: an object's
// node, then (for a file) what the extractors found inside it. Every node gets its result tree
// when it is added, and the tree is evaluated before the node's children are visited, so hooks
// see the trees in content order.
//
// Evaluating a tree has two halves with the scan-after hook between them:
//   prepare   the tree takes the policy tree's shape; channel conditions and file rules (type and
//             size, measured on the file) get their states; content rules wait;
//   continue  (called by the hook through the engine's continuations, or by the run itself) the
//             text is matched once against the policy's pattern database, rule counts are compared
//             with each rule's minimum (a rule aimed at other fields of the input reads false),
//             and the states are folded upwards in one backward sweep over the tree (children
//             always follow their parent in pre-order). The alternate
//             continuation first folds with the content rules unknown (three-valued logic) and
//             skips the matching when every target is already decided.
// Rule results with positions are made only for rules that matched.
//
// Threads: a run lives on the scanning thread; the continuations find it through a thread-local
// pointer, so a hook can only continue the tree it was called for.
#ifndef VNDLP_ENGINE_SCAN_SCANRUN_H_
#define VNDLP_ENGINE_SCAN_SCANRUN_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/VnDLP.h"
#include "base/Status.h"
#include "engine/policy/RuleFields.h"
#include "engine/detect/Tokenizer.h"
#include "engine/scan/Explanation.h"
#include "engine/scan/KnownMatches.h"
#include "engine/scan/KnownMembers.h"
#include "engine/scan/KnownTexts.h"
#include "engine/scan/ScanState.h"
#include "engine/text/TextDecoder.h"

namespace vndlp::engine {

class ContentExtractor;
struct FileFacts;

enum class Tri : uint8_t { kFalse, kTrue, kUnknown };

class ScanRun {
 public:
  // `core` is the engine's state, `out` the output's (the SDK classes hold them).
  ScanRun(const wrapper::CVnDLP& engine, const EngineState& core, wrapper::CVnInput& input,
          wrapper::CVnOutput& output, OutputState& out);
  ScanRun(const ScanRun&) = delete;
  ScanRun& operator=(const ScanRun&) = delete;

  // Fills the output. A failure is logged and answered as a status that is not ok.
  cg::Status Run();

  // The continuations: finish the tree the current hook call is about.
  static cg::Status Continue(const wrapper::CVnDLP& engine, bool alternate, int node,
                             wrapper::CVnResultTree& tree, int& matched);

 private:
  struct FileSummary {
    uint64_t fileBytes = 0;
    std::string mimeType;
  };
  struct NodeFacts {
    bool decides = false;         // the tree decides an object
    bool hasFile = false;         // file rules apply
    uint32_t field = kAllFields;  // the part of the input the node belongs to (RuleFields.h)
    FileSummary file;
    std::string_view text;                       // UTF-8 to match
    std::unique_ptr<text::DecodedText> decoded;  // positions map back through it
    contentextractor::CVnContentExtractor* madeBy = nullptr;
    contentextractor::CVnContentExtractor* childExtractor = nullptr;
    // A file whose texts the engine keeps (KnownTexts): their key. A text of such a file: the key
    // of what matching finds in it (KnownMatches).
    bool keptTexts = false;
    KnownTexts::Key textKey{};
    bool keyedMatches = false;
    KnownMatches::Key matchKey{};
  };
  struct PendingChild {
    std::string_view text;  // a text, or the bytes of a file when `isFile`
    std::string_view name;  // the file's name inside its container
    bool isFile = false;
  };
  struct Current {
    int node = -1;
    wrapper::CVnResultTree* tree = nullptr;
    NodeFacts* facts = nullptr;
    bool evaluated = false;
  };

  cg::Status ProcessObject(common::CVnBase* object, int parent, uint32_t depth,
                           contentextractor::CVnContentExtractor* madeBy, const FileSummary* owner,
                           std::string_view ownerText, const KnownMatches::Key* matchKey = nullptr);
  cg::Status LoadFile(common::CVnEmbedFile& file, uint32_t depth, NodeFacts* facts,
                      std::vector<PendingChild>* children);
  void LoadText(const common::CVnData& data, NodeFacts* facts);
  cg::Status EvaluateTree(int node, common::CVnBase* object, NodeFacts& facts);
  void PrepareTree(wrapper::CVnResultTree& tree, const NodeFacts& facts);
  cg::Status Finish(bool alternate, int& matched);
  bool MatchText(const NodeFacts& facts);
  // MatchText, or what it found in the same kept text before (KnownMatches); what it finds in a
  // kept text is noted to be kept when the scan ends complete.
  bool MatchOrRecall(const NodeFacts& facts);
  void KeepMatchesIfComplete();
  void FoldStates();
  void FillTree(wrapper::CVnResultTree& tree, const NodeFacts& facts);
  policyengine::CVnRuleResult* MakeRuleResult(uint32_t rule, const NodeFacts& facts);
  policyengine::CVnRuleResult* MakeDetectionResult(uint32_t rule, const NodeFacts& facts);
  void ScoreFeatures(const NodeFacts& facts);
  void DetectDocuments(const NodeFacts& facts);
  void Note(const std::string& line);
  // Explained scans only: what this tree's evaluation found, into the output's explanation.
  void ExplainTree(const NodeFacts& facts, bool scanned);
  void ExplainNearMisses(const NodeFacts& facts, bool scanned, std::vector<NearMiss>* out) const;
  ExplainedRule ExplainRule(uint32_t rule, const NodeFacts& facts, bool scanned) const;
  // A note that content was not read in full: the output is marked incomplete.
  void Incomplete(const std::string& line);
  // True (noted once) when the scan's time budget is spent.
  bool TimeSpent();
  // An archive member found clean before is not processed again; the others are noted to be kept
  // when the scan ends clean.
  bool KnownClean(std::string_view bytes, const std::string& password);
  void KeepMembersIfClean();
  // A document's text kept from an earlier extraction of the same bytes, used instead of
  // extracting it again where that would have run the same way.
  // The key (and the content digest it was made from) of the file's kept text, when the file is
  // one whose text may be kept.
  bool KnowsTextOf(const ContentExtractor& extractor, const common::CVnEmbedFile& file,
                   std::string_view bytes, uint64_t fileBytes, cg::ContentDigest* content,
                   KnownTexts::Key* key) const;
  bool ReuseExtraction(const KnownTexts::Key& key, uint64_t remaining, FileFacts* fileFacts,
                       NodeFacts* facts, std::vector<PendingChild>* children);

  const wrapper::CVnDLP& m_engine;
  const EngineState& m_core;
  const CompiledPolicy& m_policy;
  wrapper::CVnInput& m_input;
  wrapper::CVnOutput& m_outputObject;
  OutputState& m_out;
  uint64_t m_uBytesRead = 0;
  bool m_bNodeLimitNoted = false;
  bool m_bTimeNoted = false;
  std::chrono::steady_clock::time_point m_scanDeadline;
  uint64_t m_uUnpackRoom = 0;  // what archives in the current caller's file may still unpack
  bool m_bUnpackSpentNoted = false;
  uint32_t m_uObjectField = kAllFields;  // the part of the caller's object being processed
  std::vector<uint8_t> m_vChannelOk;     // by target
  // The archive members of this scan that the engine's known members may keep once it is over.
  std::vector<KnownMembers::Key> m_vMemberKeys;

  // Per-tree scratch, reused from tree to tree.
  Current m_current;
  std::vector<Tri> m_vRuleState;  // by rule id
  std::vector<Tri> m_vNodeState;  // by policy node
  std::vector<Tri> m_vStack;
  std::vector<uint32_t> m_vRuleCount;  // by rule id
  std::vector<match::PatternMatch> m_vMatches;
  // Explained scans only: candidates the matcher's checks turned down, and identifier matches
  // below their rule's confidence.
  std::vector<match::RejectedMatch> m_vRejected;
  std::vector<match::PatternMatch> m_vWeak;
  std::vector<policyengine::CVnResult*> m_vRuleResult;  // by rule id, this tree's result for a hit
  // What the fingerprints, record sets and semantic features found in this tree's text, by rule id.
  std::vector<DocumentHit> m_vDocumentHits;
  // What matching found in kept texts during this scan, kept once it is over if it read everything.
  std::vector<std::pair<KnownMatches::Key, std::shared_ptr<const MatchOutcome>>> m_vNewOutcomes;
  detect::Tokens m_tokens;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_SCAN_SCANRUN_H_
