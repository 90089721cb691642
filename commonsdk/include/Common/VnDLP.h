// The content engine as its callers see it: compile a policy once, then scan inputs into outputs
// from any number of threads.
//
//   CVnDLP engine(policyText, "/path/to/dlpsdk/conf/", false);
//   if (!engine.IsValid()) { ... engine.GetError() ... }        // Scan would answer -1
//   CVnPolicyBuilder* builder = engine.GetPolicyBuilder();
//   CVnInput input(builder, false);
//   CVnChannelProperty channel; channel.SetChannelName("PRINT"); input.Add(&channel);
//   CVnRootFile file; file.SetSourceKind(1); file.SetPath("/tmp/a.txt"); input.Add(&file);
//   CVnOutput output(builder);
//   if (engine.Scan(&input, &output) == -1) { ... "VN_FAILED" ... }
//   for (const auto& tree : output.GetResultTrees()) { tree[0]->GetState() == VSR_TRUE ... }
//
// Content tree (output.GetExtractContentTree()): node 0 stands for the input itself (no object);
// nodes 1.. are the input's objects in the order they were added, each followed by what the engine
// found inside it (pre-order): the text of a root file as a CVnEmbedFile of kind 8, level 2, whose
// data is the extracted UTF-8 text and whose encoding is "utf-8" (deeper nodes level 3).
//
// Result trees (output.GetResultTrees()): one per content node after node 0, in content order; the
// result tree at position p belongs to content node p + 1. Each has the policy tree's shape: node i
// answers policy node i (CVnPolicyBuilder::GetPolicyTree). Each object is decided in exactly one
// tree: a text property in its own, a file in the tree of its text node (file rules such as type
// and size are measured on the file itself), a file without text in its own. Trees that decide
// nothing (the channel property; a file whose text hangs below it) have root state VSR_NOVERDICT.
// In a deciding tree the root's state is VSR_TRUE when some target hit, and its severity level is
// the highest level among the targets that hit. Leaves of targets that did not hit read
// VSR_SKIPPED, so that every leaf with VSR_TRUE in a tree belongs to a target that hit.
//
// Scan-after hook: called once per result tree, in content order, before the tree is evaluated:
// channel conditions and file rules (types 8, 9) already carry their states, the content rules do
// not yet, and the root reads VSR_NOVERDICT for a tree that decides nothing (0 otherwise). The hook
// finishes the tree by calling one of the engine's first two virtual operations:
//   ScanAfterStandard   evaluates every rule of the tree;
//   ScanAfterAlternate  skips the content rules whose outcome can no longer change a target (the
//                       target's channel condition failed, or its file rules already decide it);
//                       when no target needs content, the text is not scanned at all.
// Both give the same verdicts. A hook answering -1 fails the scan; a hook that calls neither gets
// the standard evaluation. Without a hook the engine evaluates each tree itself (standard).
// Scan-completed hook: called once after every scan that ran, with its result (0 or -1); a call
// refused before scanning (policy not loaded, no input or output, an output of another policy)
// answers -1 without it.
//
// Linking: the classes of this SDK live in DIR/dlpsdk/libvndlp.so (CMake target `vndlp`, which
// also brings this include path); a module that uses them links it and carries a run path to
// dlpsdk/.
//
// Threads: construction, SetScanAfter and SetScanCompleted before the first scan; then Scan may be
// called from any number of threads at once, each with its own input and output. The compiled
// policy is shared read-only; each scan has its own scratch.
//
// Errors are results and glog lines; nothing is thrown out of these classes.
#ifndef VNDLP_COMMON_VNDLP_H_
#define VNDLP_COMMON_VNDLP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/VnExport.h"
#include "Common/VnPolicy.h"
#include "Common/VnResult.h"
#include "Common/VnScanObjects.h"
#include "Common/VnStream.h"
#include "Common/VnTree.h"

namespace vndlp::engine {
struct CompiledPolicy;  // the engine's own representation; opaque to callers
}  // namespace vndlp::engine

namespace vndlp::policyengine {

// The compiled policy as callers see it. Owned by the engine; valid for the engine's life (inputs
// and outputs made from it keep the compiled policy alive on their own).
class VNDLP_API CVnPolicyBuilder {
 public:
  explicit CVnPolicyBuilder(std::shared_ptr<const engine::CompiledPolicy> policy);
  ~CVnPolicyBuilder();
  CVnPolicyBuilder(const CVnPolicyBuilder&) = delete;
  CVnPolicyBuilder& operator=(const CVnPolicyBuilder&) = delete;

  // An empty tree when the policy did not compile.
  const CVnPolicyTree& GetPolicyTree() const;
  const std::shared_ptr<const engine::CompiledPolicy>& GetCompiledPolicy() const {
    return m_pPolicy;
  }

 private:
  std::shared_ptr<const engine::CompiledPolicy> m_pPolicy;
};

}  // namespace vndlp::policyengine

namespace vndlp::wrapper {

using CVnPolicyTree = policyengine::CVnPolicyTree;
using CVnContentTree = common::CVnTree<common::CVnBase*>;
using CVnExtractorTree = common::CVnTree<contentextractor::CVnContentExtractor*>;
using CVnResultTree = common::CVnTree<policyengine::CVnResult*>;

class CVnInput;
class CVnOutput;

class VNDLP_API CVnResultTrees : public std::vector<CVnResultTree> {
 public:
  // The engine's diagnostic: writes the tree at `iTree` (-1: every tree) with the names of the
  // policy tree, one line per node, through glog (INFO, when verbose logging is on or the engine
  // was made with tracing).
  void PrintResultTrees(const CVnPolicyTree& policyTree, int iTree) const;
  bool m_bTrace = false;
};

// Scan-after hook. Parameters, in order: the current content node's index; the policy builder;
// the extractor tree; the extractor that made the current node (null for the caller's objects);
// the current node's level; the content tree; the result trees; the index of the current result
// tree; (by reference) the number of content rules that matched, filled by the continuation; (by
// reference) the current object; (by reference) the extractor that extracted the current node's
// children (null when none); the user value. Answers -1 to fail the scan, else any other number.
using PFuncScanAfter = int (*)(int iNode, policyengine::CVnPolicyBuilder* pBuilder,
                               CVnExtractorTree& extractorTree,
                               contentextractor::CVnContentExtractor* pExtractor, int iLevel,
                               CVnContentTree& contentTree, CVnResultTrees& resultTrees, int iTree,
                               int& iMatched, common::CVnBase*& pObject,
                               contentextractor::CVnContentExtractor*& pChildExtractor,
                               void* pUser);

// Scan-completed hook: the scan's result (0 or -1), the input, the output, the user value.
using PFuncScanCompleted = int (*)(int iResult, CVnInput* pInput, CVnOutput* pOutput, void* pUser);

// The objects to scan. The input never owns them unless constructed with bOwnObjects true (then it
// deletes them when destroyed); they and the bytes their `data` points to must outlive the scan
// and the reading of its output.
class VNDLP_API CVnInput {
 public:
  CVnInput(policyengine::CVnPolicyBuilder* pBuilder, bool bOwnObjects);
  ~CVnInput();
  CVnInput(const CVnInput&) = delete;
  CVnInput& operator=(const CVnInput&) = delete;

  void Add(common::CVnBase* pObject);  // a null object is ignored
  void Add(common::CVnBase& object) { Add(&object); }
  const std::vector<common::CVnBase*>& GetObjects() const { return m_vObjects; }
  policyengine::CVnPolicyBuilder* GetPolicyBuilder() const { return m_pBuilder; }

 private:
  policyengine::CVnPolicyBuilder* m_pBuilder;
  bool m_bOwnObjects;
  std::vector<common::CVnBase*> m_vObjects;
};

// What a scan produced. Everything it hands out stays valid until the next scan into the same
// output or its destruction.
class VNDLP_API CVnOutput {
 public:
  explicit CVnOutput(policyengine::CVnPolicyBuilder* pBuilder);
  ~CVnOutput();
  CVnOutput(const CVnOutput&) = delete;
  CVnOutput& operator=(const CVnOutput&) = delete;

  CVnResultTrees& GetResultTrees();
  const CVnResultTrees& GetResultTrees() const;
  const CVnPolicyTree& GetPolicyTree() const;
  CVnContentTree& GetExtractContentTree();
  const CVnContentTree& GetExtractContentTree() const;
  CVnExtractorTree& GetExtractorTree();
  // Limits that cut in and contents that could not be read, one line each.
  const std::vector<std::string>& GetScanNotes() const;
  // True when the last scan could not read all of its content: a limit cut in (a file's or the
  // scan's bytes, depth, members, nodes, an archive member's unpack ratio, extracted text), the
  // scan's time budget ran out, or an archive's member list is encrypted and no password opened
  // it. What was read was still matched; a decision on this output is one on part of the content.
  bool IsScanIncomplete() const;
  // Why the scan is incomplete, one line each in the order they arose (each is also a scan note).
  const std::vector<std::string>& GetIncompleteReasons() const;

  // Explained scans. An output set to explain (before Scan; it stays so for later scans) gets
  // after each scan a JSON text that says why each object was decided as it did: per object in
  // which something was found, the targets (severity, channel condition, condition), each rule's
  // count and matches (detector, offset into the object's text, masked value, validator verdict,
  // confidence and supporting keyword), the near misses, and "unread": the scan notes
  // (docs/explanations.md). An output that does not explain does none of this work and answers an
  // empty text.
  void SetExplain(bool bExplain);
  bool GetExplain() const;
  const std::string& GetExplanation() const;

  // Engine side.
  struct Impl;
  Impl& GetImpl() { return *m_pImpl; }

 private:
  std::unique_ptr<Impl> m_pImpl;
};

class VNDLP_API CVnDLP {
 public:
  // Compiles `policyText` (the engine's policy JSON). `configFolder` is the engine's configuration
  // folder (ending with a separator); its "vndlp.conf", when present, sets the extraction limits.
  // `bTrace` makes PrintResultTrees write without verbose logging. A policy that does not compile
  // leaves an engine with IsValid() false, GetError() naming the fault and Scan answering -1.
  CVnDLP(const std::string& policyText, const std::string& configFolder, bool bTrace);

  // Slot 0: the standard continuation (every rule evaluated). Answers 0, or -1 on failure.
  virtual int ScanAfterStandard(int iNode, const CVnPolicyTree& policyTree,
                                CVnExtractorTree& extractorTree,
                                contentextractor::CVnContentExtractor* pExtractor, int iLevel,
                                CVnContentTree& contentTree, CVnResultTree& resultTree,
                                int& iMatched, common::CVnBase*& pObject,
                                contentextractor::CVnContentExtractor*& pChildExtractor);
  // Slot 1: the alternate continuation (undecidable content rules skipped). Answers 0, or -1.
  virtual int ScanAfterAlternate(int iNode, const CVnPolicyTree& policyTree,
                                 CVnExtractorTree& extractorTree,
                                 contentextractor::CVnContentExtractor* pExtractor, int iLevel,
                                 CVnContentTree& contentTree, CVnResultTree& resultTree,
                                 int& iMatched, common::CVnBase*& pObject,
                                 contentextractor::CVnContentExtractor*& pChildExtractor);
  virtual ~CVnDLP();
  CVnDLP(const CVnDLP&) = delete;
  CVnDLP& operator=(const CVnDLP&) = delete;

  bool IsValid() const;
  const std::string& GetError() const;

  // REQUIRES: no scan is running.
  void SetScanAfter(PFuncScanAfter pHook, void* pUser);
  void SetScanCompleted(PFuncScanCompleted pHook, void* pUser);

  policyengine::CVnPolicyBuilder* GetPolicyBuilder();

  // Scans the input into the output (which is reset first). Answers 0 when the output is filled,
  // -1 on failure: the policy did not compile, an argument is missing or belongs to another policy,
  // a file could not be read, the matcher failed, or a hook answered -1.
  int Scan(CVnInput* pInput, CVnOutput* pOutput);
  int Scan(CVnInput& input, CVnOutput& output) { return Scan(&input, &output); }

  // Archive members found clean by this engine's scans are remembered (at most the limit
  // "known_members" of vndlp.conf, 4096 by default) and left out of later scans: a member is
  // known by its bytes, the part of the input it belongs to and which channel conditions the
  // input's channel meets, and only scans that read everything and hit nothing keep any.
  // The text of documents extracted lately is kept too (at most "known_text_bytes", 64 MiB by
  // default) and used instead of extracting the same bytes again, and beside it what matching
  // found in that text (at most "known_match_bytes", 16 MiB by default), known by the text, the
  // part of the input, the channel conditions the input's channel meets and whether the scan is
  // explained, from scans that read everything: the same document sent again under this policy
  // is decided on them, and its output (rules, counts, positions, explanation) equals a fresh one.
  struct KnownContentStats {
    uint64_t entries = 0;
    uint64_t maxEntries = 0;
    uint64_t hits = 0;           // members left out of a scan since the engine was made
    uint64_t stored = 0;         // members remembered since the engine was made
    uint64_t documents = 0;      // documents whose text is kept
    uint64_t textBytes = 0;      // the bytes of that text
    uint64_t maxTextBytes = 0;   // the bound
    uint64_t documentHits = 0;   // extractions saved since the engine was made
    uint64_t matchedTexts = 0;   // kept texts whose match outcome is kept
    uint64_t matchBytes = 0;     // the bytes those outcomes count
    uint64_t maxMatchBytes = 0;  // the bound
    uint64_t matchHits = 0;      // matchings saved since the engine was made
  };
  KnownContentStats GetKnownContentStats() const;
  void ForgetKnownContent();

  struct Impl;

 private:
  std::unique_ptr<Impl> m_pImpl;
};

// Where the engine's own messages go: the warnings and errors of its compiler, file-type
// recognizer, limits and file loader, each message (not NUL-terminated) with its severity
// (kLogSeverityWarning or kLogSeverityError). The engine also writes them to its standard error.
// A null sink stops the forwarding. Thread-safe; the sink may be called on any scanning thread.
inline constexpr int kLogSeverityWarning = 1;
inline constexpr int kLogSeverityError = 2;
using PFuncLogSink = void (*)(int iSeverity, const char* pMessage, size_t uLength, void* pUser);
VNDLP_API void SetLogSink(PFuncLogSink pSink, void* pUser);

}  // namespace vndlp::wrapper

#endif  // VNDLP_COMMON_VNDLP_H_
