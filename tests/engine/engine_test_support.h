// Helpers for the engine tests: build an engine from a policy, scan a few objects, and summarize
// the hit trees in one line so that a table of cases can compare against a short text.
#ifndef CG_TESTS_ENGINE_ENGINE_TEST_SUPPORT_H_
#define CG_TESTS_ENGINE_ENGINE_TEST_SUPPORT_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Common/VnDLP.h"

namespace enginetest {

using vndlp::common::CVnBase;
using vndlp::policyengine::CVnRuleResult;
using vndlp::policyengine::CVnStandardResult;
using vndlp::policyengine::CVnTargetResult;
using vndlp::wrapper::CVnDLP;
using vndlp::wrapper::CVnInput;
using vndlp::wrapper::CVnOutput;

// A policy from its "rules" and "targets" arrays (JSON text of the array contents).
inline std::string Policy(const std::string& rules, const std::string& targets,
                          const std::string& combinations = "") {
  std::string text = "{\"rules\": [" + rules + "], ";
  if (!combinations.empty()) text += "\"combinations\": [" + combinations + "], ";
  return text + "\"targets\": [" + targets + "]}";
}

// "node=N sev=S rule[off+len,...] ..." for every tree whose root hit, joined by " | "; "none"
// when nothing hit.
inline std::string HitSummary(const CVnOutput& output) {
  std::ostringstream out;
  const auto& policyTree = output.GetPolicyTree();
  const auto& trees = output.GetResultTrees();
  bool any = false;
  for (size_t p = 0; p < trees.size(); ++p) {
    const auto& nodes = trees[p].GetNodeList();
    if (nodes.empty() || nodes[0].m_value->GetState() != 1) continue;
    if (any) out << " | ";
    any = true;
    const auto* root = dynamic_cast<const CVnTargetResult*>(nodes[0].m_value);
    out << "node=" << p + 1 << " sev=" << (root ? root->GetSeverityLevel() : -1);
    for (const auto& node : nodes) {
      if (node.m_value->GetState() != 1) continue;
      const auto* variable = policyTree.GetNodeList()[node.m_iIndex].m_value;
      if (const auto* rule = dynamic_cast<const CVnRuleResult*>(node.m_value)) {
        out << " " << variable->GetName() << "[";
        bool first = true;
        for (const auto& record : rule->GetMatchRecords()) {
          for (uint32_t i = 0; i < record.m_uCount; ++i) {
            out << (first ? "" : ",") << record.m_pPositions[i].m_uOffset << "+"
                << record.m_pPositions[i].m_uLength;
            first = false;
          }
        }
        out << "]";
      } else if (dynamic_cast<const CVnStandardResult*>(node.m_value) != nullptr) {
        out << " " << variable->GetName() << "[]";
      }
    }
  }
  return any ? out.str() : "none";
}

// Scans `objects` (in order) with `engine`; answers the scan's result.
inline int ScanObjects(CVnDLP& engine, const std::vector<CVnBase*>& objects, CVnOutput& output) {
  CVnInput input(engine.GetPolicyBuilder(), false);
  for (CVnBase* object : objects) input.Add(object);
  return engine.Scan(&input, &output);
}

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vndlp-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& Path() const { return m_path; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = m_path / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

 private:
  std::filesystem::path m_path;
};

// UTF-16LE bytes of an ASCII/UTF-8 text (BMP only), with or without a byte-order mark.
inline std::string Utf16Le(const std::u16string& text, bool mark) {
  std::string out = mark ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

}  // namespace enginetest

#endif  // CG_TESTS_ENGINE_ENGINE_TEST_SUPPORT_H_
