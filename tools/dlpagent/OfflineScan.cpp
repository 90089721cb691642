/*
 * Compiles a policy into an engine and runs files through it one at a time, turning the engine's
 * output into a decision, a reason and the names that matched. LoadScanPolicy has to succeed
 * first, because ScanFile uses the engine, name map and actions it leaves in the ScanPolicy.
 * ScanFile then separates a failed scan, no hit, a hit under a bare content policy and a hit whose
 * actions are weighed. The agent's configuration is read only when nothing hit and the scan was
 * incomplete. Input and output are local to each call, so calls share just the policy.
 */
#include "tools/dlpagent/OfflineScan.h"

#include <algorithm>
#include <list>

#include "AgentTree.h"
#include "Common/VnDLP.h"
#include "platform/Paths.h"
#include "policy/ActionVerdict.h"
#include "policystate/PolicyEnvelope.h"
#include "policy/ScanResultInspection.h"

namespace cg::dlpagent {
namespace {

using vndlp::policyengine::CVnRule;
using vndlp::policyengine::VnVariableKind;
using vndlp::policyengine::VSR_TRUE;

// Keeps the order of first appearance, which VerdictsDiffer relies on when it compares rule lists.
void AddOnce(std::vector<std::string>* list, const std::string& name) {
  if (std::find(list->begin(), list->end(), name) == list->end()) list->push_back(name);
}

// The targets and the rules that hit, in every tree whose root hit.
void CollectNames(const vndlp::wrapper::CVnOutput& output, const NameMap& names,
                  FileVerdict* verdict) {
  // Result nodes carry a state and an index but no name; the index leads to the policy node that
  // has it.
  const auto& policyNodes = output.GetPolicyTree().GetNodeList();
  for (const auto& tree : output.GetResultTrees()) {
    const auto& nodes = tree.GetNodeList();
    // Nodes below a root that did not hit may still be true, so the whole tree is skipped.
    if (nodes.empty() || nodes[0].m_value == nullptr || nodes[0].m_value->GetState() != VSR_TRUE)
      continue;
    for (const auto& node : nodes) {
      if (node.m_value == nullptr || node.m_value->GetState() != VSR_TRUE) continue;
      if (node.m_iIndex < 0 || static_cast<size_t>(node.m_iIndex) >= policyNodes.size()) continue;
      const auto* variable = policyNodes[static_cast<size_t>(node.m_iIndex)].m_value;
      if (variable == nullptr) continue;
      if (variable->GetVariableKind() == VnVariableKind::kTarget) {
        AddOnce(&verdict->targets, variable->GetName());
      } else if (dynamic_cast<const CVnRule*>(variable) != nullptr) {
        // Falls back to the policy's own rule name when the map has no entry or an empty one, as
        // with a bare content policy, whose map is empty.
        auto mapped = names.find(variable->GetName());
        AddOnce(&verdict->rules, mapped != names.end() && !mapped->second.strName.empty()
                                     ? mapped->second.strName
                                     : variable->GetName());
      }
    }
  }
}

// The decision of [dlp] incomplete_scan in the agent's configuration: "block" unless it says
// "pass" or "confirm".
std::string IncompleteScanSetting() {
  // Two steps up from the program: /opt/agent/bin/dlpagent gives /opt/agent.
  const korbase::AgentTree tree = korbase::DiscoverAgentTree(
      platform::DirName(platform::DirName(platform::HostExecutablePath())));
  const std::string value =
      korbase::IniValue(korbase::ReadAgentConf(tree), "dlp", "incomplete_scan");
  return value == "pass" || value == "confirm" ? value : "block";
}

}  // namespace

bool LoadScanPolicy(const std::string& text, const std::string& source,
                    const std::string& configFolder, ScanPolicy* out, std::string* error) {
  out->source = source;
  std::string content = text;
  // Text that is not an envelope is no error here: it is compiled unchanged as a content policy,
  // and a fault shows up at IsValid().
  if (Result<PolicyEnvelope> envelope = ParsePolicyEnvelope(text); envelope.ok()) {
    out->envelope = true;
    out->names = std::move(envelope->nameMap);
    out->actions = std::move(envelope->ruleActions);
    content = envelope->contentPolicy;
  }
  // Set before the check, so after a false answer *out is partly filled and not for scanning.
  out->engine = std::make_unique<CPolicyEngine>(content, configFolder, nullptr, nullptr);
  if (!out->engine->IsValid()) {
    *error = source + ": the policy does not compile: " + out->engine->Error();
    return false;
  }
  return true;
}

FileVerdict ScanFile(const ScanPolicy& policy, const std::string& path, uint64_t bytes,
                     const std::string& channel, bool explain) {
  FileVerdict verdict;
  verdict.path = path;
  verdict.bytes = bytes;
  vndlp::wrapper::CVnInput input(policy.engine->Builder(), false);
  // Declared outside the if because the input is given its address, which must hold until Scan
  // returns.
  vndlp::common::CVnChannelProperty property;
  if (!channel.empty()) {
    property.SetChannelName(channel);
    input.Add(&property);
  }
  vndlp::common::CVnRootFile file;
  file.SetSourceKind(vndlp::common::kSourcePath);
  file.SetPath(path);
  input.Add(&file);
  vndlp::wrapper::CVnOutput output(policy.engine->Builder());
  output.SetExplain(explain);
  if (policy.engine->Engine()->Scan(&input, &output) != 0) {
    verdict.error = true;
    verdict.decision = "error";
    const auto& notes = output.GetScanNotes();
    verdict.errorText = notes.empty() ? "the engine could not scan it" : notes.back();
    return verdict;
  }
  verdict.explanation = output.GetExplanation();
  const _ScanResultPair pair{&output, &policy.actions};
  verdict.hit = IsHit(pair, false) == kHit;
  if (!verdict.hit) {
    // Incompleteness matters only without a hit; a hit in the part that was read decides by
    // itself.
    if (output.IsScanIncomplete()) {
      // As the host decides content it could not read in full: by the agent's setting.
      verdict.decision = IncompleteScanSetting();
      verdict.reason = "it could not be read in full (" + IncompleteReasonText(output) +
                       "); [dlp] incomplete_scan";
      return verdict;
    }
    verdict.decision = "pass";
    return verdict;
  }
  // Runs before the envelope check so that a bare content policy's hit also lists its targets and
  // rules.
  CollectNames(output, policy.names, &verdict);
  if (!policy.envelope) {
    verdict.decision = "hit";
    verdict.reason = "a content policy has no actions";
    return verdict;
  }
  bool block = false;
  std::list<_DlpActionItem> chosen;
  // The decision comes from the chosen actions; the block flag is only filled in.
  CollectActions(pair, policy.names, &block, &chosen, false);
  verdict.decision = VerdictName(VerdictOfActions(chosen));
  verdict.reason = VerdictReason(chosen);
  return verdict;
}

// Order counts: rules A, B and B, A differ. Targets and reasons are not compared, so two failed
// scans are equal whatever their error text.
bool VerdictsDiffer(const FileVerdict& a, const FileVerdict& b) {
  return a.decision != b.decision || a.rules != b.rules;
}

}  // namespace cg::dlpagent
