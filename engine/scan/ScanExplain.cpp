// The explaining half of a scan run: after a tree is evaluated, what its evaluation found is
// written down in the output's explanation (Explanation.h). Runs only for outputs that explain;
// it reads the run's per-tree scratch (rule states and counts, the matches, the rejected and the
// weak candidates) before the next tree reuses it.
#include <algorithm>

#include "engine/scan/ScanRun.h"

namespace vndlp::engine {
namespace {

// Any level other than low and medium reads as "high".
const char* ConfidenceName(uint8_t level) {
  switch (level) {
    case match::kConfidenceLow: return "low";
    case match::kConfidenceMedium: return "medium";
    default: return "high";
  }
}

// The file test comes first, so a node with a file is called "file" even when its object is null
// or of a mail kind.
const char* ObjectWord(const common::CVnBase* object, bool hasFile) {
  if (hasFile) return "file";
  if (object == nullptr) return "input";
  switch (object->kind) {
    case common::kKindMailSubject: return "subject";
    case common::kKindMailSender: return "sender";
    case common::kKindMailRecipients: return "recipients";
    case common::kKindMailCopyRecipients: return "copy recipients";
    case common::kKindMailBlindCopyRecipients: return "blind copy recipients";
    default: return "text";
  }
}

}  // namespace

// Fills in what is known of one rule in steps, returning early where a kind of rule has no more to
// tell. Fields left at their defaults are either omitted or written as empty by the JSON writer.
ExplainedRule ScanRun::ExplainRule(uint32_t ruleId, const NodeFacts& facts, bool scanned) const {
  const RuleInfo& rule = m_policy.rules[ruleId];
  ExplainedRule out;
  out.name = rule.variable->GetName();
  out.detector = DetectorOfRuleType(rule.type);
  out.minCount = rule.minCount;
  const Tri state = m_vRuleState[ruleId];
  out.state = state == Tri::kTrue    ? "matched"
              : state == Tri::kFalse ? "not matched"
                                     : "not evaluated";
  // File rules are answered from the file's facts, so they are told even when no text was scanned.
  // They have no number of finds; the state stands in for it as 1 or 0.
  if (rule.ruleClass == RuleClass::kFile) {
    if (rule.type == policyengine::MATCH_RULE_FILE_SIZE) {
      out.measured = std::to_string(facts.file.fileBytes) + " bytes";
    } else {
      out.measured = facts.file.mimeType;
    }
    out.count = state == Tri::kTrue ? 1 : 0;
    return out;
  }
  // Without a scan of this node's text the counts and matches are not read, and count stays 0.
  if (!scanned) return out;
  out.count = m_vRuleCount[ruleId];
  // These rules give their count alone; the pattern matches below are listed for the other content
  // rules.
  if (rule.ruleClass != RuleClass::kContent ||
      rule.type == policyengine::MATCH_RULE_SEMANTIC_FEATURE)
    return out;
  const std::vector<std::string>& items = rule.variable->GetItems();
  for (const match::PatternMatch& hit : m_vMatches) {
    // The range test must come first, as the id is used as an index into patternRule.
    if (hit.id >= m_policy.patternRule.size() || m_policy.patternRule[hit.id] != ruleId) continue;
    // Ends the list, not the count: a rule found 40 times has count 40 and 32 matches listed.
    if (out.matches.size() >= kMaxExplainedMatches) break;
    const uint32_t item = m_policy.patternItem[hit.id];
    ExplainedMatch match;
    match.item = item < items.size() ? items[item] : std::string();
    match.offset = hit.offset;
    match.length = hit.length;
    // Offsets are bytes into facts.text, so the matches must come from this very text; substr
    // throws when an offset lies beyond its end.
    const std::string_view value = facts.text.substr(hit.offset, hit.length);
    match.value =
        rule.type == policyengine::MATCH_RULE_KEYWORD ? std::string(value) : MaskValue(value);
    const match::_DataIdentifierDef* def =
        rule.type == policyengine::MATCH_RULE_DATA_IDENTIFIER && item < rule.identifiers.size()
            ? rule.identifiers[item]
            : nullptr;
    // Without a definition, the fields set here stay empty and WriteMatch leaves their keys out.
    if (def != nullptr) {
      const IdentifierWords words = DescribeIdentifier(def->name);
      match.what = words.display != nullptr ? words.display : def->name;
      match.validator = words.check;
      const size_t to = hit.offset + hit.length;
      match.confidence = ConfidenceName(hit.confidence);  // as judged where the matcher found it
      // A keyword is looked for only when the identifier's own confidence is below high, where
      // there is room to raise it.
      if (def->confidence < match::kConfidenceHigh) {
        const char* keyword =
            match::SupportingKeyword(*def, facts.text, hit.offset, to, rule.proximity);
        // The result may be null, which must not be assigned to a std::string.
        if (keyword != nullptr) match.keyword = keyword;
      }
    }
    out.matches.push_back(std::move(match));
  }
  return out;
}

// Three passes fill one list under one cap: candidates turned down, then weak identifiers, then
// rules found too few times. Earlier passes have precedence, so 16 rejected candidates leave no
// room for the others.
void ScanRun::ExplainNearMisses(const NodeFacts& facts, bool scanned,
                                std::vector<NearMiss>* out) const {
  if (!scanned) return;
  auto itemOf = [&](uint32_t id, const RuleInfo** rule) -> std::string {
    *rule = &m_policy.rules[m_policy.patternRule[id]];
    // Besides returning the item's name, the lambda sets the caller's rule pointer, so it has to
    // run before applies() dereferences that pointer.
    const auto& items = (*rule)->variable->GetItems();
    const uint32_t item = m_policy.patternItem[id];
    return item < items.size() ? items[item] : std::string();
  };
  auto applies = [&](const RuleInfo& rule) {
    // The fields are bits: a rule with fields 6 applies to field 2 (6 & 2 is 2) but not to field 1
    // (6 & 1 is 0).
    return rule.used && (rule.fields & facts.field) != 0;
  };
  for (const match::RejectedMatch& rejected : m_vRejected) {
    if (out->size() >= kMaxNearMisses) return;
    if (rejected.id >= m_policy.patternRule.size()) continue;
    const RuleInfo* rule = nullptr;
    NearMiss miss;
    miss.item = itemOf(rejected.id, &rule);
    // Leaves before anything is added, so a candidate of a rule that does not cover this part of
    // the input takes no place under the cap.
    if (!applies(*rule)) continue;
    miss.rule = rule->variable->GetName();
    miss.offset = rejected.offset;
    miss.length = rejected.length;
    const std::string_view value = facts.text.substr(rejected.offset, rejected.length);
    const bool keyword = rule->type == policyengine::MATCH_RULE_KEYWORD;
    miss.value = keyword ? std::string(value) : MaskValue(value);
    switch (rejected.reason) {
      case match::Rejection::kValidator:
        // For "credit_card" this reads "looks like a payment card number but fails its Luhn check
        // digit". An identifier outside the table is called by its own name and fails its
        // "pattern".
        miss.reason = std::string("looks like a ") +
                      (DescribeIdentifier(miss.item).display != nullptr
                           ? DescribeIdentifier(miss.item).display
                           : miss.item.c_str()) +
                      " but fails its " + DescribeIdentifier(miss.item).check;
        break;
      case match::Rejection::kTouches:
        miss.reason = "part of a longer number or word, so not counted";
        break;
      case match::Rejection::kNotWholeWord:
        miss.reason = "found inside a longer word; the rule asks for whole words";
        break;
    }
    out->push_back(std::move(miss));
  }
  for (const match::PatternMatch& weak : m_vWeak) {
    if (out->size() >= kMaxNearMisses) return;
    const RuleInfo* rule = nullptr;
    NearMiss miss;
    miss.item = itemOf(weak.id, &rule);
    if (!applies(*rule)) continue;
    const match::_DataIdentifierDef* def = match::FindDataIdentifier(miss.item);
    // The item's name must lead to a definition; otherwise the candidate is passed over.
    if (def == nullptr) continue;
    const uint8_t level = weak.confidence;
    miss.rule = rule->variable->GetName();
    miss.offset = weak.offset;
    miss.length = weak.length;
    miss.value = MaskValue(facts.text.substr(weak.offset, weak.length));
    // Begins with a std::string because two literals cannot be joined with +. The choice at the
    // end needs its parentheses, since + binds tighter than ?:.
    miss.reason =
        std::string("valid, but its confidence is ") + ConfidenceName(level) +
        " and the rule needs " + ConfidenceName(rule->minConfidence) +
        (level + 1 == rule->minConfidence ? " (one level short: no supporting keyword nearby)"
                                          : "");
    out->push_back(std::move(miss));
  }
  for (uint32_t r = 0; r < m_policy.rules.size() && out->size() < kMaxNearMisses; ++r) {
    const RuleInfo& rule = m_policy.rules[r];
    if (rule.ruleClass == RuleClass::kFile || !applies(rule)) continue;
    const uint32_t count = m_vRuleCount[r];
    // Only a count from 1 to minCount - 1 is a near miss. With a minimum of 3, a count of 2 gives
    // "found 2 times; the rule needs 3", while 0 and 3 are passed over.
    if (count == 0 || count >= rule.minCount) continue;
    NearMiss miss;
    miss.rule = rule.variable->GetName();
    miss.reason = "found " + std::to_string(count) + (count == 1 ? " time" : " times") +
                  "; the rule needs " + std::to_string(rule.minCount);
    out->push_back(std::move(miss));
  }
}

// Must run after the tree's evaluation and before the next tree reuses the states, counts and
// candidates read here.
void ScanRun::ExplainTree(const NodeFacts& facts, bool scanned) {
  if (!facts.decides) return;
  Explanation& explanation = m_out.explanation;
  // Counted before the test for finds, so objects_decided can be larger than the number of objects
  // listed.
  ++explanation.objectsDecided;
  // Most objects hold nothing: then there is nothing to tell and nothing is built.
  const bool found = m_vNodeState[0] == Tri::kTrue ||
                     (scanned && (!m_vRejected.empty() || !m_vWeak.empty() ||
                                  std::any_of(m_vRuleCount.begin(), m_vRuleCount.end(),
                                              [](uint32_t n) { return n > 0; })));
  // For a node that was not scanned only a hit at the root, node 0, gets past this point.
  if (!found) return;
  ExplainedObject object;
  object.node = m_current.node;
  const auto& contentNodes = m_out.contentTree.GetNodeList();
  // Stays null when the current node has no place in the content tree. The cast below then yields
  // null too, leaving the path empty, and ObjectWord says "input" if there is no file.
  const common::CVnBase* base =
      m_current.node >= 0 && static_cast<size_t>(m_current.node) < contentNodes.size()
          ? contentNodes[m_current.node].m_value
          : nullptr;
  if (const auto* file = dynamic_cast<const common::CVnEmbedFile*>(base)) object.path = file->path;
  object.object = ObjectWord(base, facts.hasFile);
  object.type = facts.file.mimeType;
  object.hit = m_vNodeState[0] == Tri::kTrue;
  const auto& policyNodes = m_policy.tree.GetNodeList();
  for (size_t t = 0; t < m_policy.targets.size(); ++t) {
    const TargetInfo& info = m_policy.targets[t];
    ExplainedTarget target;
    const policyengine::CVnVariable* variable = policyNodes[info.node].m_value;
    target.name = variable->GetName();
    if (const auto* combination =
            dynamic_cast<const policyengine::CVnDependentVariable*>(variable)) {
      // Only a combination has an expression; for another kind of variable the condition stays
      // empty.
      target.condition = combination->GetExpression();
    }
    target.severity = info.severity;
    target.hit = m_vNodeState[info.node] == Tri::kTrue;
    target.channel = info.channel == nullptr ? "any channel"
                     : m_vChannelOk[t]       ? "accepted"
                                             : "not accepted";
    // The highest severity among the targets that hit, with 0 standing for none yet: hits of 2, 5
    // and 3 take it from 0 to 2 to 5, where it stays.
    if (target.hit)
      object.severity =
          object.severity == 0 ? info.severity : std::max(object.severity, info.severity);
    // Separate from the outer found: this one decides whether the target is listed. A target can
    // hit with each of its rules at count 0, for instance through a negated rule, so the hit alone
    // is enough.
    bool found = target.hit;
    std::vector<uint32_t> seen;
    // Covers the nodes after the target's own, up to but not including endNode.
    for (int n = info.node + 1; n < info.endNode; ++n) {
      const NodeInfo& node = m_policy.nodes[n];
      if (node.role != NodeRole::kRule) continue;
      const auto rule = static_cast<uint32_t>(node.rule);
      // A condition may name a rule twice, as in "r_a&(r_b|r_a)"; the rule is told once, where it
      // first appears.
      if (std::find(seen.begin(), seen.end(), rule) != seen.end()) continue;
      seen.push_back(rule);
      ExplainedRule explained = ExplainRule(rule, facts, scanned);
      found = found || explained.count > 0;
      // Rules that did not match are added as well, so that the target's condition can be followed
      // term by term.
      target.rules.push_back(std::move(explained));
    }
    if (found) object.targets.push_back(std::move(target));
  }
  ExplainNearMisses(facts, scanned, &object.nearMisses);
  // Tested again because the first test counts candidates of any rule, while ExplainNearMisses
  // drops those whose rule does not apply to this part; the object may turn out to have nothing to
  // show.
  if (object.hit || !object.targets.empty() || !object.nearMisses.empty()) {
    explanation.objects.push_back(std::move(object));
  }
}

}  // namespace vndlp::engine
