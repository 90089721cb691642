// The values of a result tree (CVnTree<CVnResult*>): one result per policy-tree node.
//
//   CVnResult               state of a node (VnScanResult)
//   +- CVnTargetResult      the root and every target: state and severity level
//   +- CVnRuleResult        a matched content rule: job list and match records
//   |  +- CVnKeywordResult      rule types 0, 1, 2, 4 (keywords, expressions, identifiers, db
//   prints) |  +- CVnFingerprintResult  rule type 3, with its CVnFingerprintData |  +-
//   CVnSemanticResult     rule type 5, with its CVnSemanticData
//   +- CVnStandardResult    a matched file rule (types 8 and 9): what was measured
//
// A leaf whose rule did not match holds a plain CVnResult; rule results of the classes above are
// made only for rules that matched (state 1).
//
// Match records: one per matched item (keyword, expression, identifier), each an array of
// (offset, length) positions and their count. Positions count bytes for UTF-8 content and 16-bit
// units for UTF-16 content, from the start of the data of the content node the tree belongs to,
// sorted by offset. A reader may cut a record's count in place (the incident log does so when it
// reaches its fragment limit); the positions stay where they are.
//
// Results belong to the CVnOutput that holds the tree; they live until the output is reset by the
// next scan or destroyed.
#ifndef VNDLP_COMMON_VNRESULT_H_
#define VNDLP_COMMON_VNRESULT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Common/VnExport.h"

namespace vndlp::policyengine {

// A node's state: the engine's scan-result code.
enum VnScanResult : int {
  VSR_FALSE = 0,      // evaluated, no match
  VSR_TRUE = 1,       // match
  VSR_SKIPPED = 2,    // not evaluated, or a rule of a target that did not hit
  VSR_NOVERDICT = 3,  // root only: this tree decides no object (the channel property, or a file
                      // whose text hangs below it as its own node)
};

class VNDLP_API CVnResult {
 public:
  explicit CVnResult(int state = VSR_FALSE) : m_iState(state) {}
  virtual ~CVnResult();
  CVnResult(const CVnResult&) = delete;
  CVnResult& operator=(const CVnResult&) = delete;

  int GetState() const { return m_iState; }
  void SetState(int state) { m_iState = state; }

 private:
  int m_iState;
};

class VNDLP_API CVnTargetResult : public CVnResult {
 public:
  explicit CVnTargetResult(int state = VSR_FALSE, int severityLevel = 0)
      : CVnResult(state), m_iSeverityLevel(severityLevel) {}
  ~CVnTargetResult() override;

  // For a target: its own level. For the root: the highest level among the targets that hit
  // (0 when none hit).
  int GetSeverityLevel() const { return m_iSeverityLevel; }
  void SetSeverityLevel(int level) { m_iSeverityLevel = level; }

 private:
  int m_iSeverityLevel;
};

// One match position: 8 bytes, offset then length.
struct CVnPosition {
  uint32_t m_uOffset = 0;
  uint32_t m_uLength = 0;
};

struct CVnMatchRecord {
  CVnPosition* m_pPositions = nullptr;  // into the owning rule result
  uint32_t m_uCount = 0;                // may be cut by a reader
  uint32_t m_uItem = 0;                 // index of the item in the rule (CVnRule::GetItems)
};

// A group of policy items and how often they matched. This engine makes one group per item.
struct CVnItemGroup {
  std::vector<std::string> m_vItems;
  uint32_t m_uMatchCount = 0;
};

// One matched policy element of a rule (here: the rule's own item list) with its groups.
struct CVnJob {
  int m_iRuleType = 0;
  std::vector<CVnItemGroup> m_vGroups;  // the items of the element that matched, in item order
};

struct CVnFingerprintData {
  std::string m_strName;
  int32_t m_iSimilarity = 0;  // percent
};

struct CVnSemanticData {
  std::string m_strText;
};

class VNDLP_API CVnRuleResult : public CVnResult {
 public:
  CVnRuleResult() : CVnResult(VSR_TRUE) {}
  ~CVnRuleResult() override;

  const std::vector<CVnJob>& GetJobList() const { return m_vJobs; }
  std::vector<CVnJob>& GetJobList() { return m_vJobs; }
  const std::vector<CVnMatchRecord>& GetMatchRecords() const { return m_vRecords; }
  std::vector<CVnMatchRecord>& GetMatchRecords() { return m_vRecords; }
  // Total number of matches of the rule in this content (before any cut).
  uint32_t GetMatchCount() const { return m_uMatchCount; }

  // Engine side: fills the records. `positionsPerItem[i]` are item i's positions, sorted.
  void SetMatches(std::vector<std::vector<CVnPosition>> positionsPerItem);
  void SetJobs(std::vector<CVnJob> jobs) { m_vJobs = std::move(jobs); }

  // How matches found in decoded payloads were reached, each once, in order of first match:
  // "base64", "percent", "html", "hex", "quoted-printable", "unicode-escape", or two of them
  // ("percent, base64", outermost first). Empty when every match was in the text itself; the
  // positions of such matches cover the encoded bytes.
  const std::vector<std::string>& GetDecodings() const { return m_vDecodings; }
  void SetDecodings(std::vector<std::string> decodings) { m_vDecodings = std::move(decodings); }

 private:
  std::vector<CVnJob> m_vJobs;
  std::vector<std::string> m_vDecodings;
  std::vector<CVnMatchRecord> m_vRecords;
  std::vector<CVnPosition> m_vPositions;  // storage the records point into
  uint32_t m_uMatchCount = 0;
};

class VNDLP_API CVnKeywordResult : public CVnRuleResult {
 public:
  ~CVnKeywordResult() override;
};

class VNDLP_API CVnFingerprintResult : public CVnRuleResult {
 public:
  ~CVnFingerprintResult() override;
  std::vector<CVnFingerprintData>& GetFingerprintData() { return m_vData; }
  const std::vector<CVnFingerprintData>& GetFingerprintData() const { return m_vData; }

 private:
  std::vector<CVnFingerprintData> m_vData;
};

class VNDLP_API CVnSemanticResult : public CVnRuleResult {
 public:
  ~CVnSemanticResult() override;
  std::vector<CVnSemanticData>& GetSemanticData() { return m_vData; }
  const std::vector<CVnSemanticData>& GetSemanticData() const { return m_vData; }

 private:
  std::vector<CVnSemanticData> m_vData;
};

// A matched file rule: the measured value (the size in bytes for type 9) and a text (the
// recognized content type for type 8).
class VNDLP_API CVnStandardResult : public CVnResult {
 public:
  CVnStandardResult(uint64_t value, std::string text)
      : CVnResult(VSR_TRUE), m_uValue(value), m_strText(std::move(text)) {}
  ~CVnStandardResult() override;

  uint64_t GetValue() const { return m_uValue; }
  const std::string& GetText() const { return m_strText; }

 private:
  uint64_t m_uValue;
  std::string m_strText;
};

}  // namespace vndlp::policyengine

#endif  // VNDLP_COMMON_VNRESULT_H_
