#include "incident/RuleHits.h"

#include <algorithm>
#include <vector>

#include "incident/MatchSnippets.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

using vndlp::common::CVnBase;
using vndlp::common::CVnData;
using vndlp::policyengine::CVnFingerprintResult;
using vndlp::policyengine::CVnKeywordResult;
using vndlp::policyengine::CVnMatchRecord;
using vndlp::policyengine::CVnResult;
using vndlp::policyengine::CVnRule;
using vndlp::policyengine::CVnRuleResult;
using vndlp::policyengine::CVnSemanticResult;
using vndlp::policyengine::CVnStandardResult;
using vndlp::policyengine::CVnVariable;

const char kFileTypeName[] = "\xE6\x96\x87\xE4\xBB\xB6\xE7\xB1\xBB\xE5\x9E\x8B";  // 文件类型
const char kFileSizeName[] = "\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xA7\xE5\xB0\x8F";  // 文件大小

void Log(int level, std::string_view line) { LogLine(level, line); }

enum class Treatment { kKeyword, kFingerprint, kSemantic, kNotReported, kStandard };

Treatment TreatmentOf(int ruleType) {
  switch (ruleType) {
    case 0:
    case 1:
    case 2:
    case 4: return Treatment::kKeyword;
    case 3: return Treatment::kFingerprint;
    case 5: return Treatment::kSemantic;
    case 7:
    case 10:
    case 11:
    case 12: return Treatment::kNotReported;
    default: return Treatment::kStandard;
  }
}

const char* ContentTypeName(int ruleType) {
  switch (ruleType) {
    case 0: return "KEYWORD";
    case 1: return "REGEX";
    case 2: return "DATA_IDENTIFIER";
    case 3: return "FILE_FINGERPRINT";
    case 4: return "DB_FINGERPRINT";
    case 5: return "SEMANTIC_FEATURE";
    default: return nullptr;
  }
}

// The content node the positions of a tree refer to, when it is a data object.
const CVnData* DataNode(const vndlp::wrapper::CVnContentTree& contentTree, int index) {
  const auto& nodes = contentTree.GetNodeList();
  if (index < 0 || size_t(index) >= nodes.size()) return nullptr;
  return dynamic_cast<const CVnData*>(static_cast<const CVnBase*>(nodes[size_t(index)].m_value));
}

// The leaves in depth-first order (a node before its children, children in order).
std::vector<const vndlp::wrapper::CVnResultTree::Node*> Leaves(
    const vndlp::wrapper::CVnResultTree& tree) {
  std::vector<const vndlp::wrapper::CVnResultTree::Node*> leaves;
  const auto& nodes = tree.GetNodeList();
  std::vector<size_t> stack{0};
  std::vector<bool> seen(nodes.size(), false);  // a malformed tree cannot loop
  while (!stack.empty()) {
    size_t i = stack.back();
    stack.pop_back();
    if (i >= nodes.size() || seen[i]) continue;
    seen[i] = true;
    const auto& node = nodes[i];
    if (node.m_vChildren.empty()) {
      leaves.push_back(&node);
      continue;
    }
    for (auto it = node.m_vChildren.rbegin(); it != node.m_vChildren.rend(); ++it) {
      if (*it >= 0) stack.push_back(size_t(*it));
    }
  }
  return leaves;
}

// Appends the records' positions to the tree's buffer until `limit` positions of this leaf are
// taken; the record that crosses the limit is cut in place.
void CollectPositions(std::vector<CVnMatchRecord>& records, uint32_t limit, int64_t* total,
                      std::vector<MatchPosition>* buffer) {
  for (CVnMatchRecord& record : records) {
    if (*total >= limit) break;
    if (*total + record.m_uCount > limit) {
      record.m_uCount = uint32_t(limit - *total);
      *total = limit;
    } else {
      *total += record.m_uCount;
    }
    if (record.m_pPositions == nullptr) continue;
    const size_t needed = buffer->size() + record.m_uCount;
    if (needed > buffer->capacity()) buffer->reserve(needed);  // exactly what is needed
    buffer->insert(buffer->end(), record.m_pPositions, record.m_pPositions + record.m_uCount);
  }
}

void Count(HitCounts* hits, const std::string& rule, int64_t total) {
  auto it = hits->find(rule);
  if (it != hits->end()) {
    it->second += total;
  } else {
    hits->emplace(rule, total);
  }
}

}  // namespace

void GetContentName(int ruleType, const vndlp::policyengine::CVnJob* job, ContentList* contents) {
  if (job == nullptr) {
    Log(kLogFailure, "CEdlpLog::GetContentName pObj Is Null");
    return;
  }
  const char* type = ContentTypeName(ruleType);
  if (type == nullptr) return;
  // Keywords, expressions and identifiers list the items of the groups that matched;
  // fingerprints and features list every match.
  const bool matchedOnly = ruleType <= 2;
  for (const auto& group : job->m_vGroups) {
    if (matchedOnly && group.m_uMatchCount == 0) continue;
    for (const std::string& item : group.m_vItems) contents->emplace_back(type, item);
  }
}

namespace {

void CollectTree(int fragmentIndex, const vndlp::wrapper::CVnResultTree& tree,
                 const vndlp::wrapper::CVnPolicyTree& policyTree,
                 const vndlp::wrapper::CVnContentTree& contentTree, ContentList* contents,
                 HitCounts* hits, const NameMap& nameMap, CompactWriter* details,
                 std::string* summary, uint32_t limit) {
  if (tree.Empty()) {
    Log(kLogFailure, "CEdlpLog::GetTreeLogs result_tree size is 0");
    return;
  }
  Log(kLogRoutine, "CEdlpLog::PackageLog iFragments:" + std::to_string(limit));

  std::vector<MatchPosition> fragments;
  fragments.reserve(kFragmentBufferRoom);
  std::vector<std::string> decodings;  // how matches in encoded content were read
  const CVnData* data = DataNode(contentTree, fragmentIndex);

  for (const auto* leaf : Leaves(tree)) {
    CVnResult* result = leaf->m_value;
    if (result == nullptr || result->GetState() != vndlp::policyengine::VSR_TRUE) continue;
    if (leaf->m_iIndex < 0 || size_t(leaf->m_iIndex) >= policyTree.Size()) {
      Log(kLogFailure, "CEdlpLog::PackageLog RuleIndex Is Error(much Policy Count)");
      continue;
    }
    const CVnVariable* variable = policyTree.GetNodeList()[size_t(leaf->m_iIndex)].m_value;
    const auto* rule = dynamic_cast<const CVnRule*>(variable);
    if (rule == nullptr) {
      Log(kLogFailure, "CEdlpLog::PackageLog Policy Convert Rule Is Error");
      continue;
    }
    auto named = nameMap.find(rule->GetName());
    const std::string ruleName = named != nameMap.end() ? named->second.strName : std::string();
    const int ruleType = rule->GetRuleType();
    int64_t total = 0;

    switch (TreatmentOf(ruleType)) {
      case Treatment::kNotReported:
        Log(kLogFailure, "CEdlpLog::PackageLog Rule Type Is:" + std::to_string(ruleType));
        continue;
      case Treatment::kKeyword: {
        Log(kLogRoutine, "CEdlpLog::PackageLog rule_type is MATCH_RULE_KEYWORD");
        auto* keyword = dynamic_cast<CVnKeywordResult*>(result);
        if (keyword == nullptr) {
          Log(kLogFailure, "CEdlpLog::PackageLog Result Convert KeyWordResult Is Error ");
          continue;
        }
        for (const auto& job : keyword->GetJobList()) {
          Log(kLogRoutine, "CEdlpLog::PackageLog joblist");
          GetContentName(ruleType, &job, contents);
        }
        Log(kLogRoutine, "CEdlpLog::PackageLog policy name:" + Cp936ToUtf8(rule->GetName()));
        if (data != nullptr)
          CollectPositions(keyword->GetMatchRecords(), limit, &total, &fragments);
        for (const std::string& decoding : keyword->GetDecodings()) {
          if (std::find(decodings.begin(), decodings.end(), decoding) == decodings.end())
            decodings.push_back(decoding);
        }
        break;
      }
      case Treatment::kFingerprint: {
        Log(kLogRoutine, "CEdlpLog::PackageLog rule_type is MATCH_RULE_FILE_FINGERPRINT");
        auto* fingerprint = dynamic_cast<CVnFingerprintResult*>(result);
        if (fingerprint == nullptr) {
          Log(kLogFailure, "CEdlpLog::PackageLog Result Convert FingerPrintResult Is Error ");
          continue;
        }
        for (const auto& job : fingerprint->GetJobList()) GetContentName(ruleType, &job, contents);
        if (data == nullptr) {
          Log(kLogFailure, "CEdlpLog::PackageLog FingerPrintResult data is null ");
          continue;
        }
        CollectPositions(fingerprint->GetMatchRecords(), limit, &total, &fragments);
        break;
      }
      case Treatment::kSemantic: {
        Log(kLogRoutine, "CEdlpLog::PackageLog rule_type is MATCH_RULE_SEMANIC_FEATURE");
        auto* semantic = dynamic_cast<CVnSemanticResult*>(result);
        if (semantic == nullptr) {
          Log(kLogFailure, "CEdlpLog::PackageLog Result Convert SemanticFeatureResult Is Error ");
          continue;
        }
        for (const auto& job : semantic->GetJobList()) GetContentName(ruleType, &job, contents);
        details->StartArray();
        for (const auto& feature : semantic->GetSemanticData()) {
          if (total >= limit) break;
          WriteText(*details, feature.m_strText);
          ++total;
        }
        details->EndArray();
        break;
      }
      case Treatment::kStandard: {
        Log(kLogRoutine, "CEdlpLog::PackageLog rule_type is other");
        if (dynamic_cast<CVnStandardResult*>(result) == nullptr) {
          Log(kLogFailure, "CEdlpLog::PackageLog Result Convert StandardResult Is Error ");
          continue;
        }
        if (ruleType == vndlp::policyengine::MATCH_RULE_FILE_SIZE ||
            ruleType == vndlp::policyengine::MATCH_RULE_FILE_TYPE) {
          contents->emplace_back(
              ruleType == vndlp::policyengine::MATCH_RULE_FILE_SIZE ? "FILE_SIZE" : "FILE_TYPE",
              "");
          hits->emplace(ruleName, 1);  // an existing count stays as it was
          continue;
        }
        break;
      }
    }
    Count(hits, ruleName, total);
  }

  if (fragments.empty()) return;
  if (data == nullptr) {
    Log(kLogFailure, "CEdlpLog::PackageLog Content data is null ");
    return;
  }
  SortAndMergePositions(&fragments);
  const uint8_t* bytes = data->data;
  int64_t count = bytes == nullptr || data->size == vndlp::common::kSizeUnknown ? 0 : data->size;
  if (data->encoding == "utf-8" && count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB &&
      bytes[2] == 0xBF) {
    bytes += 3;  // the engine counts UTF-8 positions after the byte-order mark
    count -= 3;
  }
  std::vector<std::string> texts;
  if (!ConvertCode(data->encoding, bytes, count, std::move(fragments), &texts)) return;
  details->StartArray();
  for (const std::string& text : texts) {
    WriteText(*details, text);
    summary->append(text).append(" ");
  }
  details->EndArray();
  // The context texts of a match in encoded content show the encoded bytes; say how it was read.
  if (!decodings.empty()) {
    details->StartArray();
    for (const std::string& decoding : decodings)
      WriteText(*details, "found after decoding: " + decoding);
    details->EndArray();
  }
}

}  // namespace

TreeLogs GetTreeLogs(const TreeLogSource& source, TreeLogs collected, CompactWriter* details) {
  CollectTree(source.fragmentIndex, source.tree, source.policyTree, source.contentTree,
              &collected.contents, &collected.hits, source.nameMap, details, &collected.summary,
              source.fragmentLimit);
  return collected;
}

int32_t HitNumber(const HitCounts& hits) {
  uint32_t sum = 0;
  for (const auto& [name, count] : hits) sum += uint32_t(uint64_t(count));
  return int32_t(sum);
}

void WriteContents(LogWriter& writer, std::string_view fieldName, const ContentList& contents) {
  std::map<std::string, std::map<std::string, std::string>> groups;
  for (const auto& [type, text] : contents) {
    if (type.empty()) continue;
    auto existing = groups.find(type);
    if (type == "FILE_TYPE" || type == "FILE_SIZE") {
      if (existing == groups.end()) {
        groups[type].emplace(type == "FILE_TYPE" ? kFileTypeName : kFileSizeName, type);
      }
      continue;
    }
    groups[type].emplace(text, type);  // an item already listed keeps its first entry
  }
  std::list<std::string> entries;
  for (const auto& [type, items] : groups) {
    for (const auto& [text, itemType] : items) {
      rapidjson::StringBuffer buffer;
      CompactWriter entry(buffer);
      entry.StartObject();
      entry.Key("rule_name");
      WriteText(entry, text);
      entry.Key("type");
      WriteText(entry, itemType);
      entry.EndObject();
      entries.emplace_back(buffer.GetString(), buffer.GetSize());
    }
  }
  WriteValueString(writer, fieldName, entries);
}

void WriteRuleFields(LogWriter& writer, ContentList contents, const HitCounts& hits,
                     const NameMap& nameMap) {
  (void)nameMap;  // the rule names are already the administrator's
  std::list<std::string> names;
  std::list<int64_t> counts;
  for (const auto& [name, count] : hits) {
    names.push_back(name);
    counts.push_back(count);
  }
  WriteValueString(writer, "matchrule_name", names);
  WriteValueInt64(writer, "matchrule_number", counts);
  WriteContents(writer, "matchrule_contents", contents);
}

}  // namespace cg
