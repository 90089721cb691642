// What a scan reads from the engine that runs it and writes into the output it fills. The SDK's
// engine and output classes hold these as their private state; the scan knows only these structs.
#ifndef VNDLP_ENGINE_SCAN_SCANSTATE_H_
#define VNDLP_ENGINE_SCAN_SCANSTATE_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Common/VnDLP.h"
#include "engine/config/EngineLimits.h"
#include "engine/extract/FileLoader.h"
#include "engine/policy/CompiledPolicy.h"
#include "engine/scan/Explanation.h"
#include "engine/scan/KnownMatches.h"
#include "engine/scan/KnownMembers.h"
#include "engine/scan/KnownTexts.h"

namespace vndlp::engine {

// The engine's side: the compiled policy (or none when it did not compile), the limits, the hooks.
struct EngineState {
  std::shared_ptr<const CompiledPolicy> policy;  // null when the policy did not compile
  std::unique_ptr<policyengine::CVnPolicyBuilder> builder;
  EngineLimits limits;
  std::unique_ptr<KnownMembers> knownMembers;  // null when the limits keep none
  std::unique_ptr<KnownTexts> knownTexts;      // the same
  std::unique_ptr<KnownMatches> knownMatches;  // the same
  bool trace = false;
  wrapper::PFuncScanAfter scanAfter = nullptr;
  void* scanAfterUser = nullptr;
  wrapper::PFuncScanCompleted scanCompleted = nullptr;
  void* scanCompletedUser = nullptr;
};

// The output's side: the trees of the last scan and everything their nodes point to that the
// engine made (embedded text nodes, their texts, file mappings, results). Cleared at the start of
// every scan into the output.
struct OutputState {
  std::shared_ptr<const CompiledPolicy> policy;  // keeps the policy tree alive
  wrapper::CVnResultTrees resultTrees;
  wrapper::CVnContentTree contentTree;
  wrapper::CVnExtractorTree extractorTree;
  std::vector<std::string> notes;
  bool explain = false;                 // set by the caller; kept across scans
  Explanation explanation;              // filled during an explained scan
  std::string explanationJson;          // written once after it
  std::vector<std::string> incomplete;  // the notes of content that was not read in full

  std::deque<common::CVnEmbedFile> embedded;
  std::deque<std::string> texts;
  std::vector<std::unique_ptr<MappedFile>> mappings;
  std::vector<std::shared_ptr<const KnownTexts::Extraction>> keptExtractions;  // texts reused

  // Plain results shared by every node of that state (nobody changes a shared one).
  policyengine::CVnResult sharedFalse{policyengine::VSR_FALSE};
  policyengine::CVnResult sharedTrue{policyengine::VSR_TRUE};
  policyengine::CVnResult sharedSkipped{policyengine::VSR_SKIPPED};
  std::deque<policyengine::CVnTargetResult> targetResults;
  std::deque<policyengine::CVnKeywordResult> keywordResults;
  std::deque<policyengine::CVnFingerprintResult> fingerprintResults;
  std::deque<policyengine::CVnSemanticResult> semanticResults;
  std::deque<policyengine::CVnStandardResult> standardResults;

  void Reset() {
    resultTrees.clear();
    contentTree.Clear();
    extractorTree.Clear();
    notes.clear();
    explanation = Explanation{};
    explanationJson.clear();
    incomplete.clear();
    embedded.clear();
    texts.clear();
    mappings.clear();
    keptExtractions.clear();
    targetResults.clear();
    keywordResults.clear();
    fingerprintResults.clear();
    semanticResults.clear();
    standardResults.clear();
  }
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_SCAN_SCANSTATE_H_
