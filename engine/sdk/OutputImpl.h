// What a CVnOutput holds: the trees of the last scan and everything their nodes point to that the
// engine made (embedded text nodes, their texts, file mappings, results). Cleared at the start of
// every scan into the output.
#ifndef VNDLP_ENGINE_SDK_OUTPUTIMPL_H_
#define VNDLP_ENGINE_SDK_OUTPUTIMPL_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Common/VnDLP.h"
#include "engine/extract/FileLoader.h"
#include "engine/policy/CompiledPolicy.h"
#include "engine/scan/Explanation.h"

namespace vndlp::wrapper {

struct CVnOutput::Impl {
  std::shared_ptr<const engine::CompiledPolicy> policy;  // keeps the policy tree alive
  CVnResultTrees resultTrees;
  CVnContentTree contentTree;
  CVnExtractorTree extractorTree;
  std::vector<std::string> notes;
  bool explain = false;              // set by the caller; kept across scans
  engine::Explanation explanation;   // filled during an explained scan
  std::string explanationJson;       // written once after it
  std::vector<std::string> incomplete;  // the notes of content that was not read in full

  std::deque<common::CVnEmbedFile> embedded;
  std::deque<std::string> texts;
  std::vector<std::unique_ptr<engine::MappedFile>> mappings;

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
    explanation = engine::Explanation{};
    explanationJson.clear();
    incomplete.clear();
    embedded.clear();
    texts.clear();
    mappings.clear();
    targetResults.clear();
    keywordResults.clear();
    fingerprintResults.clear();
    semanticResults.clear();
    standardResults.clear();
  }
};

}  // namespace vndlp::wrapper

#endif  // VNDLP_ENGINE_SDK_OUTPUTIMPL_H_
