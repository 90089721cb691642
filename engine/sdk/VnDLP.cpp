// The engine's entry points: CVnDLP, its policy builder, inputs and outputs.
#include "Common/VnDLP.h"

#include <glog/logging.h>

#include <exception>
#include <mutex>
#include <sstream>

#include "engine/config/EngineLimits.h"
#include "engine/config/EngineLog.h"
#include "engine/policy/PolicyCompiler.h"
#include "engine/scan/ScanRun.h"
#include "engine/sdk/EngineImpl.h"
#include "engine/sdk/OutputImpl.h"

namespace vndlp::policyengine {

// Compiles a policy once and runs scans against it. The CVnDLP constructor loads the limits,
// compiles the policy text, then makes the builder and the caches that the limits allow. A caller
// takes GetPolicyBuilder, makes a CVnInput and a CVnOutput with it and passes both to Scan, which
// hands them to a ScanRun. Engine, builder and output refer to the same compiled policy, and Scan
// compares the pointers before it starts. Failures come back as -1 and a log line, not as
// exceptions from the run.
CVnPolicyBuilder::CVnPolicyBuilder(std::shared_ptr<const engine::CompiledPolicy> policy)
    : m_pPolicy(std::move(policy)) {}
CVnPolicyBuilder::~CVnPolicyBuilder() = default;

namespace {
// GetPolicyTree returns a reference, so a builder without a policy needs an object that outlives
// the call.
const CVnPolicyTree& EmptyPolicyTree() {
  static const CVnPolicyTree kEmpty;
  return kEmpty;
}
}  // namespace

const CVnPolicyTree& CVnPolicyBuilder::GetPolicyTree() const {
  return m_pPolicy ? m_pPolicy->tree : EmptyPolicyTree();
}

}  // namespace vndlp::policyengine

namespace vndlp::wrapper {
namespace {

// Forwards glog's warnings and errors to the sink the host gave (SetLogSink).
class ForwardingLogSink : public google::LogSink {
 public:
  void Set(PFuncLogSink sink, void* user) {
    // Function and user pointer change under one lock, so send never pairs a new function with an
    // old pointer. As send also calls the sink under this lock, the old sink is no longer called
    // from here once Set has returned.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = sink;
    m_user = user;
  }
  void send(google::LogSeverity severity, const char*, const char*, int, const std::tm*,
            const char* message, size_t length) override {
    // Information lines stop here, among them the ones PrintResultTrees writes.
    if (severity < google::GLOG_WARNING) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sink == nullptr) return;
    // Everything above a warning, fatal included, is passed on as an error. The call runs with
    // m_mutex held, so a sink must not call SetLogSink: the mutex is not recursive.
    m_sink(severity == google::GLOG_WARNING ? kLogSeverityWarning : kLogSeverityError, message,
           length, m_user);
  }

 private:
  std::mutex m_mutex;
  PFuncLogSink m_sink = nullptr;
  void* m_user = nullptr;
};

ForwardingLogSink& LogForwarder() {
  // Registered once and never removed: glog may call it until the process ends.
  static ForwardingLogSink* sink = [] {
    auto* made = new ForwardingLogSink();
    google::AddLogSink(made);
    return made;
  }();
  return *sink;
}

}  // namespace

// The engine's own lines go to the sink directly; glog carries only the tree's index diagnostic,
// which the forwarder passes on.
void SetLogSink(PFuncLogSink pSink, void* pUser) {
  engine::SetEngineLogSink(pSink, pUser);
  LogForwarder().Set(pSink, pUser);
}

void CVnResultTrees::PrintResultTrees(const CVnPolicyTree& policyTree, int iTree) const {
  if (!m_bTrace && !VLOG_IS_ON(1)) return;
  for (size_t p = 0; p < size(); ++p) {
    // A negative iTree prints all trees; 2 prints only the tree at index 2, and an index past the
    // end prints nothing.
    if (iTree >= 0 && static_cast<size_t>(iTree) != p) continue;
    const CVnResultTree& tree = (*this)[p];
    if (tree.Empty()) continue;
    std::ostringstream line;
    // Node 0 exists because empty trees were skipped above. If it is not a target result, the line
    // shows state -1 and severity 0.
    const auto* root =
        dynamic_cast<const policyengine::CVnTargetResult*>(tree.GetNodeList()[0].m_value);
    line << "result tree " << p << " (content node " << p + 1 << "): state "
         << (root != nullptr ? root->GetState() : -1) << ", severity "
         << (root != nullptr ? root->GetSeverityLevel() : 0);
    for (const auto& node : tree.GetNodeList()) {
      // Only nodes that came out true are listed, which keeps the line to what matched.
      if (node.m_value == nullptr || node.m_value->GetState() != policyengine::VSR_TRUE) continue;
      // A result node points to its variable by index into the policy tree. The index is checked
      // against the tree the caller passed, and one that does not fit prints "?" as the name.
      const policyengine::CVnVariable* variable =
          node.m_iIndex >= 0 && static_cast<size_t>(node.m_iIndex) < policyTree.Size()
              ? policyTree.GetNodeList()[static_cast<size_t>(node.m_iIndex)].m_value
              : nullptr;
      line << "; [" << node.m_iIndex << "] " << (variable != nullptr ? variable->GetName() : "?");
      if (const auto* rule = dynamic_cast<const policyengine::CVnRuleResult*>(node.m_value)) {
        line << " x" << rule->GetMatchCount();
      }
    }
    LOG(INFO) << line.str();
  }
}

CVnInput::CVnInput(policyengine::CVnPolicyBuilder* pBuilder, bool bOwnObjects)
    : m_pBuilder(pBuilder), m_bOwnObjects(bOwnObjects) {}

CVnInput::~CVnInput() {
  if (!m_bOwnObjects) return;
  // With ownership each object must be added only once, as a pointer listed twice would be deleted
  // twice.
  for (common::CVnBase* object : m_vObjects) delete object;
}

void CVnInput::Add(common::CVnBase* pObject) {
  // Null is dropped, so the list holds no null pointers.
  if (pObject != nullptr) m_vObjects.push_back(pObject);
}

CVnOutput::CVnOutput(policyengine::CVnPolicyBuilder* pBuilder) : m_pImpl(std::make_unique<Impl>()) {
  // Without a builder the output has no policy, and Scan refuses it.
  if (pBuilder != nullptr) m_pImpl->policy = pBuilder->GetCompiledPolicy();
}
CVnOutput::~CVnOutput() = default;

// The accessors that return references point into the Impl, so what they return is valid only
// while the output lives.
CVnResultTrees& CVnOutput::GetResultTrees() { return m_pImpl->resultTrees; }
const CVnResultTrees& CVnOutput::GetResultTrees() const { return m_pImpl->resultTrees; }
const CVnPolicyTree& CVnOutput::GetPolicyTree() const {
  static const CVnPolicyTree kEmpty;
  return m_pImpl->policy ? m_pImpl->policy->tree : kEmpty;
}
CVnContentTree& CVnOutput::GetExtractContentTree() { return m_pImpl->contentTree; }
const CVnContentTree& CVnOutput::GetExtractContentTree() const { return m_pImpl->contentTree; }
CVnExtractorTree& CVnOutput::GetExtractorTree() { return m_pImpl->extractorTree; }
const std::vector<std::string>& CVnOutput::GetScanNotes() const { return m_pImpl->notes; }
void CVnOutput::SetExplain(bool bExplain) { m_pImpl->explain = bExplain; }
bool CVnOutput::GetExplain() const { return m_pImpl->explain; }
const std::string& CVnOutput::GetExplanation() const { return m_pImpl->explanationJson; }
// There is no separate flag: one recorded reason is enough to make the scan incomplete.
bool CVnOutput::IsScanIncomplete() const { return !m_pImpl->incomplete.empty(); }
const std::vector<std::string>& CVnOutput::GetIncompleteReasons() const {
  return m_pImpl->incomplete;
}

CVnDLP::CVnDLP(const std::string& policyText, const std::string& configFolder, bool bTrace)
    : m_pImpl(std::make_unique<Impl>()) {
  m_pImpl->trace = bTrace;
  try {
    // Loaded inside the try as well, so a failure here also ends without a policy and with the
    // reason in error.
    m_pImpl->limits = engine::LoadEngineLimits(configFolder);
    engine::CompileOptions options;
    options.configFolder = configFolder;
    auto compiled = engine::CompilePolicy(policyText, options);
    if (compiled.ok()) {
      m_pImpl->policy = std::move(*compiled);
    } else {
      m_pImpl->error = compiled.status().message();
    }
  } catch (const std::exception& e) {
    // IsValid looks at the policy pointer alone, so it is cleared on each failure by exception.
    m_pImpl->policy = nullptr;
    m_pImpl->error = std::string("policy compile failed: ") + e.what();
  } catch (...) {
    m_pImpl->policy = nullptr;
    m_pImpl->error = "policy compile failed";
  }
  if (!m_pImpl->policy)
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
        << "the policy was not loaded: " << m_pImpl->error;
  // Made even when the policy is null, so GetPolicyBuilder still returns an object, whose tree is
  // then empty.
  m_pImpl->builder = std::make_unique<policyengine::CVnPolicyBuilder>(m_pImpl->policy);
  // A limit of 0 switches a cache off. Its pointer stays null, and the code that uses the caches
  // tests for that.
  if (m_pImpl->limits.knownMembers > 0) {
    m_pImpl->knownMembers = std::make_unique<engine::KnownMembers>(m_pImpl->limits.knownMembers);
  }
  if (m_pImpl->limits.knownTextBytes > 0) {
    m_pImpl->knownTexts = std::make_unique<engine::KnownTexts>(m_pImpl->limits.knownTextBytes);
    // What matching finds is kept only for kept texts.
    if (m_pImpl->limits.knownMatchBytes > 0) {
      // Being nested, this cache stays off when knownTextBytes is 0, whatever knownMatchBytes
      // says.
      m_pImpl->knownMatches =
          std::make_unique<engine::KnownMatches>(m_pImpl->limits.knownMatchBytes);
    }
  }
}

CVnDLP::KnownContentStats CVnDLP::GetKnownContentStats() const {
  // Fields of a cache that is switched off keep their default values. The caches are asked one
  // after another, so with scans running the numbers need not be from the same moment.
  KnownContentStats out;
  if (m_pImpl->knownMembers != nullptr) {
    const engine::KnownMembers::Stats members = m_pImpl->knownMembers->GetStats();
    out.entries = members.entries;
    out.maxEntries = members.maxEntries;
    out.hits = members.hits;
    out.stored = members.stored;
  }
  if (m_pImpl->knownTexts != nullptr) {
    const engine::KnownTexts::Stats texts = m_pImpl->knownTexts->GetStats();
    out.documents = texts.entries;
    out.textBytes = texts.cost;
    out.maxTextBytes = texts.maxCost;
    out.documentHits = texts.hits;
  }
  if (m_pImpl->knownMatches != nullptr) {
    const engine::KnownMatches::Stats matches = m_pImpl->knownMatches->GetStats();
    out.matchedTexts = matches.entries;
    out.matchBytes = matches.cost;
    out.maxMatchBytes = matches.maxCost;
    out.matchHits = matches.hits;
  }
  return out;
}

void CVnDLP::ForgetKnownContent() {
  // Empties the caches but keeps the objects, so later scans fill them again under the same
  // limits.
  if (m_pImpl->knownMembers != nullptr) m_pImpl->knownMembers->Clear();
  if (m_pImpl->knownTexts != nullptr) m_pImpl->knownTexts->Clear();
  if (m_pImpl->knownMatches != nullptr) m_pImpl->knownMatches->Clear();
}

CVnDLP::~CVnDLP() = default;

bool CVnDLP::IsValid() const { return m_pImpl->policy != nullptr; }
const std::string& CVnDLP::GetError() const { return m_pImpl->error; }

void CVnDLP::SetScanAfter(PFuncScanAfter pHook, void* pUser) {
  m_pImpl->scanAfter = pHook;
  m_pImpl->scanAfterUser = pUser;
  ForgetKnownContent();  // another hook may decide members otherwise
}

void CVnDLP::SetScanCompleted(PFuncScanCompleted pHook, void* pUser) {
  // The caches are kept here, unlike in SetScanAfter: this hook is called once the result is
  // settled and cannot change it.
  m_pImpl->scanCompleted = pHook;
  m_pImpl->scanCompletedUser = pUser;
}

policyengine::CVnPolicyBuilder* CVnDLP::GetPolicyBuilder() { return m_pImpl->builder.get(); }

int CVnDLP::ScanAfterStandard(int iNode, const CVnPolicyTree&, CVnExtractorTree&,
                              contentextractor::CVnContentExtractor*, int, CVnContentTree&,
                              CVnResultTree& resultTree, int& iMatched, common::CVnBase*&,
                              contentextractor::CVnContentExtractor*&) {
  try {
    // Only the node, its result tree and iMatched are passed on; the unnamed parameters are there
    // for the signature. The false selects the standard continuation, and a status that is not ok
    // becomes -1.
    return engine::ScanRun::Continue(*this, false, iNode, resultTree, iMatched).ok() ? 0 : -1;
  } catch (...) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
        << "the standard scan continuation failed";
    return -1;
  }
}

int CVnDLP::ScanAfterAlternate(int iNode, const CVnPolicyTree&, CVnExtractorTree&,
                               contentextractor::CVnContentExtractor*, int, CVnContentTree&,
                               CVnResultTree& resultTree, int& iMatched, common::CVnBase*&,
                               contentextractor::CVnContentExtractor*&) {
  // Same as ScanAfterStandard, except that true selects the alternate continuation.
  try {
    return engine::ScanRun::Continue(*this, true, iNode, resultTree, iMatched).ok() ? 0 : -1;
  } catch (...) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
        << "the alternate scan continuation failed";
    return -1;
  }
}

int CVnDLP::Scan(CVnInput* pInput, CVnOutput* pOutput) {
  // The three refusals below return before the scan-completed hook, which therefore hears only of
  // scans that were started.
  if (!m_pImpl->policy) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
        << "scan refused: the policy was not loaded: " << m_pImpl->error;
    return -1;
  }
  if (pInput == nullptr || pOutput == nullptr) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
        << "scan refused: no input or no output";
    return -1;
  }
  // This compares identity, not content: two engines compiled from the same text do not accept
  // each other's outputs. Result nodes refer to the policy by index, so results and policy have to
  // belong together.
  if (pOutput->GetImpl().policy != m_pImpl->policy) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
        << "scan refused: the output was made for another policy";
    return -1;
  }
  int result = -1;
  try {
    // The run lives only inside this block, so it is destroyed before the hook gets the output.
    engine::ScanRun run(*this, *m_pImpl, *pInput, *pOutput, pOutput->GetImpl());
    result = run.Run().ok() ? 0 : -1;
  } catch (const std::exception& e) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError) << "scan failed: " << e.what();
    result = -1;
  } catch (...) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError) << "scan failed";
    result = -1;
  }
  if (m_pImpl->scanCompleted != nullptr) {
    try {
      // The hook is also told of failed scans, with result -1. If it throws, that is logged and
      // the result stays as it was.
      m_pImpl->scanCompleted(result, pInput, pOutput, m_pImpl->scanCompletedUser);
    } catch (...) {
      vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError) << "the scan-completed hook failed";
    }
  }
  return result;
}

}  // namespace vndlp::wrapper
