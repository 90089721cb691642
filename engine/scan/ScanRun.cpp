/*
 * Scans the objects of an input against a policy and gives each content node a result tree shaped
 * like the policy tree. Run walks the objects; ProcessObject loads one, evaluates its tree and
 * then recurses into the texts and files found inside. States are three-valued: channel and file
 * rules are settled first, while content rules can stay unknown until the text is matched. The
 * per-rule and per-node vectors are shared scratch space, so a node's tree must be finished before
 * its children are processed. Clean members and match outcomes are stored for later scans only
 * after the whole walk.
 */
#include "engine/config/EngineLog.h"
#include "engine/scan/ScanRun.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <tuple>

#include "engine/extract/Extractor.h"
#include "engine/extract/FileType.h"

namespace vndlp::engine {
namespace {

using common::CVnBase;
using common::CVnData;
using common::CVnEmbedFile;
using policyengine::CVnResult;

// The scan whose tree is being evaluated on this thread, null when there is none. Continue is
// handed no ScanRun and finds it here; EvaluateTree sets it and puts the earlier value back.
thread_local ScanRun* t_pRun = nullptr;

// The least unpacking room a caller's file gets, 1,048,576 bytes. With a ratio limit of 100, a
// file of 2,000 bytes would get only 200,000, so the floor applies instead.
constexpr uint64_t kUnpackRoomFloor = 1u << 20;

// The ASCII names are taken too, because ASCII bytes are already valid UTF-8 and need no decoding.
// The comparison ignores case.
bool IsUtf8Name(const std::string& encoding) {
  return strcasecmp(encoding.c_str(), "utf-8") == 0 || strcasecmp(encoding.c_str(), "utf8") == 0 ||
         strcasecmp(encoding.c_str(), "us-ascii") == 0 ||
         strcasecmp(encoding.c_str(), "ascii") == 0;
}

std::string_view WithoutUtf8Mark(std::string_view text) {
  // A text shorter than three bytes gives a shorter piece here, compares unequal and stays as it
  // is.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

uint32_t Clamp32(uint64_t value) {
  // Cuts instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a plain cast would give
  // 705,032,704.
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// Three-valued AND and OR. False settles an AND and True settles an OR, whatever the other
// operands are; failing that, one unknown operand leaves the result unknown. So Unknown AND False
// is False, while Unknown AND True is Unknown. With no operands, AND gives True and OR gives
// False.
Tri Fold(ExprOp::Kind kind, const Tri* operands, uint32_t count) {
  const Tri dominant = kind == ExprOp::kAnd ? Tri::kFalse : Tri::kTrue;
  bool unknown = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (operands[i] == dominant) return dominant;
    if (operands[i] == Tri::kUnknown) unknown = true;
  }
  if (unknown) return Tri::kUnknown;
  return kind == ExprOp::kAnd ? Tri::kTrue : Tri::kFalse;
}

// Runs a postfix program on a stack of states. For push 4, push 5, AND of 2, with node 4 True and
// node 5 Unknown, the AND folds both entries from base 0 and leaves a single Unknown. The program
// must be well formed: NOT needs one entry on the stack, AND and OR need op.arg entries. The stack
// is passed in so that its memory is reused between calls.
Tri Evaluate(const std::vector<ExprOp>& program, const std::vector<Tri>& nodeState,
             std::vector<Tri>* stack) {
  stack->clear();
  for (const ExprOp& op : program) {
    switch (op.kind) {
      case ExprOp::kPush: stack->push_back(nodeState[op.arg]); break;
      case ExprOp::kNot: {
        Tri& top = stack->back();
        top = top == Tri::kTrue ? Tri::kFalse : top == Tri::kFalse ? Tri::kTrue : Tri::kUnknown;
        break;
      }
      case ExprOp::kAnd:
      case ExprOp::kOr: {
        const size_t base = stack->size() - op.arg;
        const Tri folded = Fold(op.kind, stack->data() + base, op.arg);
        stack->resize(base);
        stack->push_back(folded);
        break;
      }
    }
  }
  // An empty program sets no condition, so it counts as True.
  return stack->empty() ? Tri::kTrue : stack->back();
}

// Collects what an extractor found into the output: texts, and files found inside the file.
class ChildSink : public ExtractSink {
 public:
  // Holds views only, so what they point into has to outlive the walk: the scanned file's own
  // bytes or a string kept in the output.
  struct Found {
    std::string_view bytes;
    std::string_view name;  // empty for a text
    bool isFile;
    bool owned = false;  // a text the extractor made (not a view of the file's bytes)
  };
  // `millis` is this file's extraction time; `scanDeadline` ends it sooner when the scan's own
  // budget runs out first. `unpackRoom` is the scan's room for what archives inside the current
  // caller's file unpack.
  ChildSink(OutputState& out, std::vector<Found>* found, uint64_t remaining, uint32_t millis,
            std::chrono::steady_clock::time_point scanDeadline, uint64_t* unpackRoom,
            bool* spentNoted)
      : m_out(out),
        m_found(found),
        m_uRemaining(remaining),
        m_deadline(std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(millis),
                            scanDeadline)),
        m_pUnpackRoom(unpackRoom),
        m_pSpentNoted(spentNoted) {}
  void AddTextView(std::string_view utf8) override { m_found->push_back({utf8, {}, false}); }
  // The string is moved into the output first and the view taken from its final place, because a
  // short string may hold its characters inside itself and a view taken before the move would
  // dangle. This also needs m_out.texts to keep its elements in place as it grows.
  void AddOwnedText(std::string utf8) override {
    m_out.texts.push_back(std::move(utf8));
    m_found->push_back({m_out.texts.back(), {}, false, true});
  }
  void AddFile(std::string name, std::string bytes) override {
    m_out.texts.push_back(std::move(bytes));
    // Relies on the same stable storage: this view is taken before the name is appended to the
    // same container.
    const std::string_view kept = m_out.texts.back();
    m_out.texts.push_back(std::move(name));
    m_found->push_back({kept, m_out.texts.back(), true});
  }
  uint64_t RemainingBytes() const override { return m_uRemaining; }
  void Note(const std::string& line) override {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning) << line;
    m_out.notes.push_back(line);
  }
  // Besides the note, the line goes to the incomplete list. An entry there keeps ScanRun from
  // storing clean members and match outcomes at the end of the scan.
  void Incomplete(const std::string& line) override {
    Note(line);
    m_out.incomplete.push_back(line);
  }
  uint64_t UnpackRoom() const override { return *m_pUnpackRoom; }
  // Takes off at most what is left, since the unsigned count would otherwise wrap: with 100 bytes
  // of room and 250 unpacked, the room becomes 0.
  void Unpacked(uint64_t bytes) override { *m_pUnpackRoom -= std::min(bytes, *m_pUnpackRoom); }
  void UnpackRoomSpent(const std::string& line) override {
    // The flag belongs to the scan and is shared by its sinks, so many archives that run out of
    // room give one line, not one each.
    if (*m_pSpentNoted) return;
    *m_pSpentNoted = true;
    Incomplete(line);
  }
  void SetContentType(std::string mime) override { m_strContentType = std::move(mime); }
  bool TimeUp() const override { return std::chrono::steady_clock::now() >= m_deadline; }
  const std::string& ContentType() const { return m_strContentType; }

 private:
  OutputState& m_out;
  std::vector<Found>* m_found;
  uint64_t m_uRemaining;
  // The earlier of two ends: with 10 seconds for this file and 3 seconds left for the scan, TimeUp
  // turns true after 3.
  std::chrono::steady_clock::time_point m_deadline;
  // Points to the counter of the ScanRun, so what one archive unpacks lowers the room of the next
  // one in the same caller's file.
  uint64_t* m_pUnpackRoom;
  bool* m_pSpentNoted;
  std::string m_strContentType;
};

}  // namespace

// core.policy is dereferenced here, so it must be set before a ScanRun is made.
ScanRun::ScanRun(const wrapper::CVnDLP& engine, const EngineState& core, wrapper::CVnInput& input,
                 wrapper::CVnOutput& output, OutputState& out)
    : m_engine(engine),
      m_core(core),
      m_policy(*core.policy),
      m_input(input),
      m_outputObject(output),
      m_out(out) {}

// A note alone does not mark the scan as cut short; that takes Incomplete.
void ScanRun::Note(const std::string& line) {
  vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning) << line;
  m_out.notes.push_back(line);
}

void ScanRun::Incomplete(const std::string& line) {
  Note(line);
  m_out.incomplete.push_back(line);
}

// Once the deadline has passed this keeps answering true, but notes it only the first time.
// ProcessObject asks before it adds a node, so the remaining objects return at once and leave no
// node behind.
bool ScanRun::TimeSpent() {
  if (std::chrono::steady_clock::now() < m_scanDeadline) return false;
  if (!m_bTimeNoted) {
    m_bTimeNoted = true;
    Incomplete("scan time budget (" + std::to_string(m_core.limits.maxScanMillis) +
               " ms) spent: further content is not scanned");
  }
  return true;
}

// Sets up the trees and the per-policy vectors, walks the input's objects in order and then
// settles what may be kept for later scans. An error from one object ends the scan at once, and
// then neither clean members nor match outcomes are kept. A ScanRun serves one scan, since the
// count of bytes read and the flags for limits already noted are not reset here.
cg::Status ScanRun::Run() {
  m_out.Reset();
  m_scanDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(m_core.limits.maxScanMillis);
  m_out.resultTrees.m_bTrace = m_core.trace;
  // Both trees get an empty root as node 0, so the objects start at node 1. The list of result
  // trees has no such entry: node n has its results in resultTrees[n - 1].
  m_out.contentTree.AddNode(-1, nullptr);
  m_out.extractorTree.AddNode(-1, nullptr);

  // The first channel property found counts, and later ones are not looked at. Without one, a
  // target that has a channel condition is closed and a target without a condition stays open.
  const common::CVnChannelProperty* channel = nullptr;
  for (CVnBase* object : m_input.GetObjects()) {
    channel = dynamic_cast<const common::CVnChannelProperty*>(object);
    if (channel != nullptr) break;
  }
  // Worked out once per scan, because the channel is the same for all objects of the input.
  m_vChannelOk.assign(m_policy.targets.size(), 0);
  for (size_t t = 0; t < m_policy.targets.size(); ++t) {
    const policyengine::CVnChannelCondition* condition = m_policy.targets[t].channel;
    m_vChannelOk[t] =
        condition == nullptr ||
        (channel != nullptr && condition->Accepts(channel->channelName, channel->processName));
  }
  m_vRuleState.assign(m_policy.rules.size(), Tri::kFalse);
  m_vRuleCount.assign(m_policy.rules.size(), 0);
  m_vRuleResult.assign(m_policy.rules.size(), nullptr);
  m_vDocumentHits.assign(m_policy.rules.size(), DocumentHit{});
  m_vNodeState.assign(m_policy.tree.Size(), Tri::kFalse);
  if (m_out.explain) {
    const auto& policyNodes = m_policy.tree.GetNodeList();
    if (!policyNodes.empty() && policyNodes[0].m_value != nullptr)
      m_out.explanation.policy = policyNodes[0].m_value->GetName();
    if (channel != nullptr) m_out.explanation.channel = channel->channelName;
  }

  for (CVnBase* object : m_input.GetObjects()) {
    m_uObjectField = FieldOfObject(object);  // what is found inside it belongs to the same part
    if (cg::Status processed = ProcessObject(object, 0, 0, nullptr, nullptr, {}); !processed.ok()) {
      return processed;
    }
  }
  // Both calls wait for the end of the walk, as an object late in the input can still hit or be
  // cut short.
  KeepMembersIfClean();
  KeepMatchesIfComplete();
  // Built last, so that it is given the full lists of notes and incomplete entries.
  if (m_out.explain)
    m_out.explanationJson = ExplanationJson(m_out.explanation, m_out.notes, m_out.incomplete);
  return cg::Status::Ok();
}

// Adds one content node, evaluates its tree, then recurses into what was found inside. owner is
// null for the caller's objects and for files found in files; it is set for an extracted text,
// which is judged with its file's type and size and loads nothing itself. Reaching the time or
// node limit returns Ok, so what has been decided so far still stands.
cg::Status ScanRun::ProcessObject(CVnBase* object, int parent, uint32_t depth,
                                  contentextractor::CVnContentExtractor* madeBy,
                                  const FileSummary* owner, std::string_view ownerText,
                                  const KnownMatches::Key* matchKey) {
  // Each content node carries a result tree as large as the policy tree, so memory grows with the
  // product: 1,000 content nodes under a policy of 200 nodes make 200,000 result nodes. The cast
  // makes the multiplication run in 64 bits.
  const uint64_t resultNodes =
      static_cast<uint64_t>(m_out.contentTree.Size()) * m_policy.tree.Size();
  if (TimeSpent()) return cg::Status::Ok();
  if (m_out.contentTree.Size() >= m_core.limits.maxNodes ||
      resultNodes >= m_core.limits.maxResultNodes) {
    if (!m_bNodeLimitNoted) {
      m_bNodeLimitNoted = true;
      Incomplete("content node limit reached (" + std::to_string(m_out.contentTree.Size()) +
                 " nodes for a policy tree of " + std::to_string(m_policy.tree.Size()) +
                 "): further objects are not scanned");
    }
    return cg::Status::Ok();
  }
  // These three additions belong together. EvaluateTree takes the result tree at node - 1, so a
  // node added without one would shift the results of the nodes after it.
  const int node = m_out.contentTree.AddNode(parent, object);
  m_out.extractorTree.AddNode(parent, madeBy);
  m_out.resultTrees.emplace_back();

  NodeFacts facts;
  facts.madeBy = madeBy;
  facts.field = m_uObjectField;
  std::vector<PendingChild> children;
  // Tested first because an extracted text is carried by a CVnEmbedFile too: the cast below would
  // succeed and load the text as a file of its own.
  if (owner != nullptr) {
    // A text the engine extracted: decided here, with the file rules of the file it came from.
    facts.decides = true;
    facts.hasFile = true;
    facts.file = *owner;
    facts.text = ownerText;
    if (matchKey != nullptr) {
      facts.keyedMatches = true;
      facts.matchKey = *matchKey;
    }
  } else if (auto* file = dynamic_cast<CVnEmbedFile*>(object)) {
    if (cg::Status loaded = LoadFile(*file, depth, &facts, &children); !loaded.ok()) return loaded;
  } else if (auto* data = dynamic_cast<const CVnData*>(object)) {
    LoadText(*data, &facts);
  }  // anything else (the channel property) decides nothing

  // Must come before the children. Evaluating them overwrites the rule states, matches and counts
  // from which this tree is filled.
  if (cg::Status evaluated = EvaluateTree(node, object, facts); !evaluated.ok()) return evaluated;

  const uint32_t childLevel = depth == 0 ? common::kLevelEmbedded : common::kLevelDeeper;
  // Only a file hands its path on, and its members are named below it: "b.txt" inside "a.zip"
  // becomes "a.zip/b.txt". For other objects the path stays empty.
  const std::string parentPath = owner == nullptr && dynamic_cast<CVnEmbedFile*>(object) != nullptr
                                     ? static_cast<CVnEmbedFile*>(object)->path
                                     : std::string();
  const std::string parentPassword = dynamic_cast<CVnData*>(object) != nullptr
                                         ? static_cast<CVnData*>(object)->password
                                         : std::string();
  // One entry per target, telling whether this channel opens it. It goes into the cache keys so
  // that an outcome found on one channel is not taken for another that opens different targets.
  const std::string_view profile(reinterpret_cast<const char*>(m_vChannelOk.data()),
                                 m_vChannelOk.size());
  // Counts texts only, as files skip the increment. Together with the file's key it tells the
  // texts of one document apart.
  uint64_t textIndex = 0;
  for (const PendingChild& child : children) {
    // An archive member found clean before is left out, with all it holds.
    if (child.isFile && KnownClean(child.text, parentPassword)) continue;
    // The carrier lives in the output because the content tree still points to it after this loop
    // has moved on.
    m_out.embedded.emplace_back(common::kKindEmbedFile, childLevel);
    CVnEmbedFile& embedded = m_out.embedded.back();
    // Only the pointer is stored, and a length beyond 32 bits is cut. That is why the recursion
    // for a text also gets child.text, which has the full length.
    embedded.SetData(child.text.data(), Clamp32(child.text.size()));
    embedded.SetSourceKind(common::kSourceData);
    if (child.isFile) {
      // A file inside the file (an archive member): recognized and extracted in turn; nested
      // archives try the password of the file they came from.
      embedded.SetPath(parentPath + "/" + std::string(child.name));
      embedded.SetPassword(parentPassword);
      // With no owner the member is loaded like a caller's file, one level deeper, so that the
      // depth limit is reached in the end.
      cg::Status processed =
          ProcessObject(&embedded, node, depth + 1, facts.childExtractor, nullptr, {});
      if (!processed.ok()) return processed;
      continue;
    }
    embedded.SetEncoding("utf-8");
    embedded.SetContentType(common::kContentTypeText, -1);
    embedded.SetPath(parentPath);
    // A text of a document whose texts are kept: what matching finds in it may be kept too.
    KnownMatches::Key key{};
    const bool keyed = facts.keptTexts && m_core.knownMatches != nullptr &&
                       KnownMatches::MakeKey(facts.textKey, textIndex, m_uObjectField, profile,
                                             m_out.explain, &key);
    ++textIndex;
    cg::Status processed = ProcessObject(&embedded, node, depth + 1, facts.childExtractor,
                                         &facts.file, child.text, keyed ? &key : nullptr);
    if (!processed.ok()) return processed;
  }
  return cg::Status::Ok();
}

// Tells whether the texts of this file may be looked up and kept, and if so fills the digest and
// the key. A file cut by a limit is refused, because its bytes are only part of what fileBytes
// counts. Without a caller's digest of the right length the bytes are digested here, and if that
// fails the file is simply extracted as usual.
bool ScanRun::KnowsTextOf(const ContentExtractor& extractor, const CVnEmbedFile& file,
                          std::string_view bytes, uint64_t fileBytes, cg::ContentDigest* content,
                          KnownTexts::Key* key) const {
  // Plain text is matched where it lies and an archive's members are files of their own: neither
  // is worth the digest. A password may open what the bytes alone do not show.
  const std::string_view name = extractor.GetName();
  if (m_core.knownTexts == nullptr || name == "plain-text" || name == "archive" ||
      !file.password.empty() || bytes.empty() || bytes.size() != fileBytes) {
    return false;
  }
  if (file.data != nullptr && file.contentDigest.size() == content->size()) {
    // The caller's digest of the same bytes (it lends one only for exactly data/size).
    std::memcpy(content->data(), file.contentDigest.data(), content->size());
  } else if (!cg::DigestContent(bytes.data(), bytes.size(), content)) {
    return false;
  }
  return KnownTexts::MakeKey(*content, fileBytes, key);
}

// Takes a kept extraction only if the present limits are at least as wide as those it ran under.
// One made with 50 MB remaining is used when 80 MB are left, but not when 20 MB are left, where a
// fresh run could stop earlier. On success it supplies the type, extractor and children that a
// fresh run would have set.
bool ScanRun::ReuseExtraction(const KnownTexts::Key& key, uint64_t remaining, FileFacts* fileFacts,
                              NodeFacts* facts, std::vector<PendingChild>* children) {
  std::shared_ptr<const KnownTexts::Extraction> known = m_core.knownTexts->Find(key);
  // Where the extraction might have been cut, it is run again.
  if (known == nullptr || known->remainingBytes > remaining || known->unpackRoom > m_uUnpackRoom) {
    return false;
  }
  // Charged as if it were unpacked again, so reuse does not widen the room for what follows. This
  // cannot go below zero: unpacked is at most the room recorded with the extraction, which the
  // test above found to be at most the room now.
  m_uUnpackRoom -= known->unpacked;
  fileFacts->mimeType = known->mimeType;
  facts->childExtractor = known->extractor;
  for (const std::string& text : known->texts) children->push_back({text, {}, false});
  // Moving the pointer leaves the extraction where it is, so the views pushed above stay valid. It
  // has to come after the other uses, as known is null afterwards.
  m_out.keptExtractions.push_back(std::move(known));  // the children point into it
  return true;
}

// A miss has an effect beyond the answer: the key joins m_vMemberKeys, to be remembered at the end
// of the scan if everything turns out clean. The member must therefore really be processed after a
// false answer.
bool ScanRun::KnownClean(std::string_view bytes, const std::string& password) {
  KnownMembers* known = m_core.knownMembers.get();
  // What a password opens is not covered by the bytes the key is made of.
  if (known == nullptr || !password.empty()) return false;
  KnownMembers::Key key{};
  const std::string_view profile(reinterpret_cast<const char*>(m_vChannelOk.data()),
                                 m_vChannelOk.size());
  if (!KnownMembers::MakeKey(profile, m_uObjectField, bytes, &key)) return false;
  if (known->Contains(key)) return true;
  m_vMemberKeys.push_back(key);
  return false;
}

// The keys do not tell which result tree belongs to which member, so a single hit or incomplete
// entry anywhere in the scan keeps the whole list out. If one member of 200 hits, none of the 200
// is remembered.
void ScanRun::KeepMembersIfClean() {
  if (m_core.knownMembers == nullptr || m_vMemberKeys.empty() || !m_out.incomplete.empty()) return;
  for (const wrapper::CVnResultTree& tree : m_out.resultTrees) {
    // The root is enough to look at, because FillTree sets it to VSR_TRUE whenever a target hit. A
    // node that decides nothing has VSR_NOVERDICT there and is not taken for a hit.
    if (!tree.Empty() && tree[0] != nullptr && tree[0]->GetState() == policyengine::VSR_TRUE) {
      return;  // something hit: its members are decided again next time
    }
  }
  m_core.knownMembers->Remember(m_vMemberKeys);
}

// Finds the bytes of a file, limits them, settles the type and turns what the extractor finds into
// children. The bytes stay views, into the caller's memory or into a mapping owned by the output.
// A path that cannot be opened is an error and ends the scan, while reaching a limit only leaves a
// note and lets the scan go on.
cg::Status ScanRun::LoadFile(CVnEmbedFile& file, uint32_t depth, NodeFacts* facts,
                             std::vector<PendingChild>* children) {
  const EngineLimits& limits = m_core.limits;
  // The test keeps the unsigned subtraction from wrapping once the total is used up. With 100 MB
  // in total, 70 MB read and 50 MB allowed per file, the budget and so the cap are 30 MB.
  const uint64_t budget =
      m_uBytesRead >= limits.maxTotalBytes ? 0 : limits.maxTotalBytes - m_uBytesRead;
  const uint64_t cap = std::min(limits.maxFileBytes, budget);
  std::string_view bytes;
  uint64_t fileBytes = 0;
  // Bytes in memory win over a path. A file that has neither goes on as an empty one and does not
  // end the scan.
  if (file.data != nullptr && file.size != common::kSizeUnknown) {
    fileBytes = file.size;
    bytes = std::string_view(reinterpret_cast<const char*>(file.data),
                             static_cast<size_t>(std::min<uint64_t>(file.size, cap)));
  } else if (file.sourceKind == common::kSourcePath && !file.path.empty()) {
    cg::Result<std::unique_ptr<MappedFile>> opened = MappedFile::Open(file.path, cap);
    if (!opened.ok()) {
      const std::string& error = opened.status().message();
      vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
          << "cannot read the file \"" << file.path << "\": " << error;
      m_out.notes.push_back("cannot read the file \"" + file.path + "\": " + error);
      return cg::Status(opened.status().code(),
                        "cannot read the file \"" + file.path + "\": " + error);
    }
    std::unique_ptr<MappedFile> mapped = std::move(*opened);
    fileBytes = mapped->FileSize();
    bytes = mapped->Bytes();
    // The output owns the mapping because texts and members may be views into it long after this
    // method has returned.
    m_out.mappings.push_back(std::move(mapped));
  }
  // fileBytes keeps the full size, so that size rules see the real file and not just the part that
  // is scanned.
  if (bytes.size() < fileBytes) {
    Incomplete("file \"" + file.path + "\": only the first " + std::to_string(bytes.size()) +
               " of " + std::to_string(fileBytes) + " bytes are scanned (" +
               (budget < limits.maxFileBytes ? "total" : "file") + " limit)");
  }
  // Files found inside files are added as well, so nested content draws on the same total.
  m_uBytesRead += bytes.size();
  if (depth == 0) {
    // Archives inside a caller's file may unpack, all levels together, the ratio limit times the
    // file's own size (at least the floor): a nest of small archives cannot multiply past it.
    m_uUnpackRoom = std::max<uint64_t>(fileBytes * limits.maxRatio, kUnpackRoomFloor);
  }

  facts->hasFile = true;
  facts->file.fileBytes = fileBytes;
  FileFacts fileFacts;
  fileFacts.bytes = bytes;
  fileFacts.fileBytes = fileBytes;
  // Empty: recognized when the extractor is chosen (ChooseExtractor), or after the extraction
  // when the extractor that took the file without it told no type.
  fileFacts.mimeType = bytes.empty() ? "application/x-empty" : std::string();
  fileFacts.name = file.path;
  fileFacts.password = file.password;

  // Depth counts from 0: with a limit of 3, files at depths 0, 1 and 2 are extracted and one at
  // depth 3 is not. That file is still judged by its type and size.
  if (depth + 1 > limits.maxDepth) {
    if (fileFacts.mimeType.empty()) fileFacts.mimeType = RecognizeMimeType(bytes);
    const std::string line = "file \"" + file.path + "\": depth limit " +
                             std::to_string(limits.maxDepth) +
                             " reached, its content is not extracted";
    // The scan counts as incomplete only if some extractor would have taken the file. For a file
    // that none accepts nothing was lost, so it gets a plain note, which does not hold back the
    // caches at the end.
    const auto& extractors = ExtractorList();
    const bool unread =
        std::any_of(extractors.begin(), extractors.end(),
                    [&](const ContentExtractor* e) { return e->Accepts(fileFacts); });
    if (unread) {
      Incomplete(line);
    } else {
      Note(line);
    }
  } else {
    // If no extractor takes the file, it has no children and so decides for itself below.
    if (const ContentExtractor* extractor = ChooseExtractor(&fileFacts)) {
      // Worked out anew, because the bytes of this file have been added to m_uBytesRead since the
      // budget above was taken.
      const uint64_t remaining =
          m_uBytesRead >= limits.maxTotalBytes ? 0 : limits.maxTotalBytes - m_uBytesRead;
      KnownTexts::Key key{};
      cg::ContentDigest content{};
      const bool keyed = KnowsTextOf(*extractor, file, bytes, fileBytes, &content, &key);
      if (keyed && ReuseExtraction(key, remaining, &fileFacts, facts, children)) {
        facts->keptTexts = true;
        facts->textKey = key;
      } else {
        std::vector<ChildSink::Found> found;
        // Taken before the extraction for comparison: a longer list of notes afterwards means that
        // the extraction reported something and must not be kept, and the drop in room is what it
        // unpacked.
        const size_t notesBefore = m_out.notes.size();
        const uint64_t roomBefore = m_uUnpackRoom;
        ChildSink sink(m_out, &found, remaining, limits.maxExtractMillis, m_scanDeadline,
                       &m_uUnpackRoom, &m_bUnpackSpentNoted);
        extractor->Extract(fileFacts, limits, sink);
        // A type told by the extractor wins. Otherwise the extractor refines the type in
        // fileFacts, so the bytes have to be recognized first if none is known yet.
        if (sink.ContentType().empty() && fileFacts.mimeType.empty())
          fileFacts.mimeType = RecognizeMimeType(bytes);
        fileFacts.mimeType =
            sink.ContentType().empty() ? extractor->RefineMimeType(fileFacts) : sink.ContentType();
        facts->childExtractor = const_cast<ContentExtractor*>(extractor);
        for (const ChildSink::Found& child : found)
          children->push_back({child.bytes, child.name, child.isFile});
        // Kept only when it ran to its end and gave texts it made itself.
        const bool whole = m_out.notes.size() == notesBefore && !found.empty() &&
                           std::all_of(found.begin(), found.end(), [](const ChildSink::Found& f) {
                             return !f.isFile && f.owned;
                           });
        // The bytes extracted are those the key names (a file written while it was read is not).
        cg::ContentDigest after{};
        if (keyed && whole && cg::DigestContent(bytes.data(), bytes.size(), &after) &&
            after == content) {
          auto extraction = std::make_shared<KnownTexts::Extraction>();
          for (const ChildSink::Found& child : found) extraction->texts.emplace_back(child.bytes);
          extraction->mimeType = fileFacts.mimeType;
          extraction->extractor = facts->childExtractor;
          // The limits the extraction ran under are stored with it, for ReuseExtraction to compare
          // with those of a later scan.
          extraction->remainingBytes = remaining;
          extraction->unpackRoom = roomBefore;
          // With 10 MB of room before and 7 MB after, 3 MB are recorded.
          extraction->unpacked = roomBefore - std::min(roomBefore, m_uUnpackRoom);
          m_core.knownTexts->Remember(key, std::move(extraction));
          // From here on the texts have a lasting key, which lets ProcessObject key the match
          // outcome of each of them too.
          facts->keptTexts = true;
          facts->textKey = key;
        }
      }
    }
  }
  // Has to be set before the return: ProcessObject passes this summary to the extracted texts as
  // their owner, and file type rules are tested against it there.
  facts->file.mimeType = fileFacts.mimeType;
  // With a text below it, the file is decided there; an archive whose children are files (decided
  // in their own trees) decides itself, so that its type and size rules apply to it.
  facts->decides = std::none_of(children->begin(), children->end(),
                                [](const PendingChild& child) { return !child.isFile; });
  return cg::Status::Ok();
}

// Makes a text given by the caller available as UTF-8. The node decides even when there is no
// text; Finish then takes its content rules as not matching.
void ScanRun::LoadText(const CVnData& data, NodeFacts* facts) {
  facts->decides = true;
  if (data.data == nullptr || data.size == 0 || data.size == common::kSizeUnknown) return;
  std::string_view bytes(reinterpret_cast<const char*>(data.data), data.size);
  if (bytes.size() > m_core.limits.maxFileBytes) {
    Incomplete("text of " + std::to_string(bytes.size()) + " bytes: only the first " +
               std::to_string(m_core.limits.maxFileBytes) + " are scanned");
    bytes = bytes.substr(0, static_cast<size_t>(m_core.limits.maxFileBytes));
  }
  m_uBytesRead += bytes.size();
  if (IsUtf8Name(data.encoding)) {
    facts->text = WithoutUtf8Mark(bytes);
    return;
  }
  // An empty name and kEncodingUnknown are treated alike, as no encoding declared.
  const bool guess =
      data.encoding.empty() || strcasecmp(data.encoding.c_str(), common::kEncodingUnknown) == 0;
  auto decoded = std::make_unique<text::DecodedText>(guess ? text::DecodeOrReference(bytes, "")
                                                           : text::Decode(bytes, data.encoding));
  if (decoded->identity) {
    facts->text = bytes;  // already UTF-8: matched where it lies, positions are its bytes
    return;
  }
  // Kept with the facts for two reasons: facts->text becomes a view into it, and ToSource later
  // turns positions in the decoded text back into positions in the source.
  facts->decoded = std::move(decoded);
  facts->text = facts->decoded->utf8;
}

// Fills the result tree of one node, by way of the scan-after hook if one is set. The tree is
// prepared before the hook runs, and m_current and t_pRun are set so that the hook can call
// Continue. A hook that returns -1 fails the scan; any other value lets it go on.
cg::Status ScanRun::EvaluateTree(int node, CVnBase* object, NodeFacts& facts) {
  wrapper::CVnResultTree& tree = m_out.resultTrees[static_cast<size_t>(node - 1)];
  PrepareTree(tree, facts);
  m_current = Current{node, &tree, &facts, false};
  // Saved and put back rather than cleared, so that a scan run from inside a hook on this thread
  // leaves the outer scan findable.
  ScanRun* previous = t_pRun;
  t_pRun = this;
  cg::Status evaluated;
  if (m_core.scanAfter != nullptr) {
    int matched = 0;
    CVnBase* current = object;
    contentextractor::CVnContentExtractor* childExtractor = facts.childExtractor;
    const int level = object != nullptr ? static_cast<int>(object->level) : 0;
    const int rc = m_core.scanAfter(node, m_core.builder.get(), m_out.extractorTree, facts.madeBy,
                                    level, m_out.contentTree, m_out.resultTrees, node - 1, matched,
                                    current, childExtractor, m_core.scanAfterUser);
    if (rc == -1) {
      vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
          << "the scan-after hook failed the scan at content node " << node;
      evaluated = cg::Status::Cancelled("the scan-after hook failed the scan at content node " +
                                        std::to_string(node));
    } else if (!m_current.evaluated) {
      // The hook did not call Continue, so the full evaluation is done here. If it did, Finish has
      // already marked the tree as evaluated and it is left as it is.
      evaluated = Finish(false, matched);
    }
  } else {
    int matched = 0;
    evaluated = Finish(false, matched);
  }
  t_pRun = previous;
  m_current = Current{};
  return evaluated;
}

// Lets a hook evaluate its tree before it returns. The call is accepted only for the engine, tree
// and node now being evaluated on this thread, because Finish works on m_current and the shared
// vectors. A call from another thread finds t_pRun null or set to a different scan and gets an
// error.
cg::Status ScanRun::Continue(const wrapper::CVnDLP& engine, bool alternate, int node,
                             wrapper::CVnResultTree& tree, int& matched) {
  ScanRun* run = t_pRun;
  if (run == nullptr || &run->m_engine != &engine || run->m_current.tree != &tree ||
      run->m_current.node != node) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
        << "a scan continuation was called outside the scan-after hook of its tree";
    return cg::Status::InvalidArgument(
        "a scan continuation was called outside the scan-after hook of its tree");
  }
  return run->Finish(alternate, matched);
}

// Gives the result tree the shape of the policy tree, so that an index means the same node in
// both, and settles what needs no content. Content and document rules that apply to this field
// start as unknown, file rules as True or False. If the node decides nothing, the root gets no
// verdict and the nodes below it stay skipped.
void ScanRun::PrepareTree(wrapper::CVnResultTree& tree, const NodeFacts& facts) {
  const auto& policyNodes = m_policy.tree.GetNodeList();
  auto& nodes = tree.GetNodeList();
  nodes.resize(policyNodes.size());
  for (size_t i = 0; i < policyNodes.size(); ++i) {
    nodes[i].m_iIndex = static_cast<int>(i);
    nodes[i].m_iParent = policyNodes[i].m_iParent;
    nodes[i].m_vChildren = policyNodes[i].m_vChildren;
    nodes[i].m_value = &m_out.sharedSkipped;
  }
  if (nodes.empty()) return;
  m_out.targetResults.emplace_back(
      facts.decides ? policyengine::VSR_FALSE : policyengine::VSR_NOVERDICT, 0);
  nodes[0].m_value = &m_out.targetResults.back();
  if (!facts.decides) return;

  // Results belong to one content node. A pointer left from the node before would make FillTree
  // report that node's positions here.
  std::fill(m_vRuleResult.begin(), m_vRuleResult.end(), nullptr);
  for (uint32_t r = 0; r < m_policy.rules.size(); ++r) {
    const RuleInfo& rule = m_policy.rules[r];
    Tri state = Tri::kFalse;
    if (rule.ruleClass == RuleClass::kContent || rule.ruleClass == RuleClass::kDocument) {
      // A rule aimed at other parts of the input is known not to match here.
      state = (rule.fields & facts.field) != 0 ? Tri::kUnknown : Tri::kFalse;
    } else if (rule.ruleClass == RuleClass::kFile && facts.hasFile && rule.used) {
      bool hit = false;
      if (rule.type == policyengine::MATCH_RULE_FILE_SIZE) {
        // Both ends are included: with a range of 100 to 200, files of exactly 100 and exactly 200
        // bytes hit.
        hit = facts.file.fileBytes >= rule.minBytes && facts.file.fileBytes <= rule.maxBytes;
      } else {
        hit = std::any_of(
            rule.mimePatterns.begin(), rule.mimePatterns.end(),
            [&](const std::string& pattern) { return MimeMatches(facts.file.mimeType, pattern); });
      }
      if (hit) {
        state = Tri::kTrue;
        m_out.standardResults.emplace_back(
            facts.file.fileBytes,
            rule.type == policyengine::MATCH_RULE_FILE_TYPE ? facts.file.mimeType : std::string());
        // FillTree finds this pointer set and uses it as it is, without asking MakeRuleResult,
        // which builds its results from matches.
        m_vRuleResult[r] = &m_out.standardResults.back();
      }
    }
    m_vRuleState[r] = state;
  }
  // First values, which a hook sees before the tree is evaluated; a rule that is still unknown
  // shows as false. Each target gets a result of its own because FillTree writes the state into
  // it, which would not work with the shared results that many nodes point to.
  for (size_t i = 1; i < nodes.size(); ++i) {
    const NodeInfo& info = m_policy.nodes[i];
    switch (info.role) {
      case NodeRole::kTarget:
        m_out.targetResults.emplace_back(policyengine::VSR_FALSE,
                                         m_policy.targets[info.target].severity);
        nodes[i].m_value = &m_out.targetResults.back();
        break;
      case NodeRole::kChannel:
        nodes[i].m_value = m_vChannelOk[info.target] ? &m_out.sharedTrue : &m_out.sharedFalse;
        break;
      case NodeRole::kRule:
        nodes[i].m_value =
            m_vRuleState[info.rule] == Tri::kTrue ? m_vRuleResult[info.rule] : &m_out.sharedFalse;
        break;
      default: nodes[i].m_value = &m_out.sharedFalse; break;
    }
  }
}

// Works from the last node to the first, so the nodes an expression refers to must have higher
// indexes than its own; at a lower one it would read the value of an earlier fold. The root is
// node 0 and comes last, when the targets have been counted.
void ScanRun::FoldStates() {
  const size_t count = m_policy.tree.Size();
  bool anyTrue = false;
  bool anyUnknown = false;
  for (size_t k = count; k-- > 0;) {
    const NodeInfo& info = m_policy.nodes[k];
    Tri state = Tri::kFalse;
    switch (info.role) {
      case NodeRole::kRule: state = m_vRuleState[info.rule]; break;
      case NodeRole::kChannel: state = m_vChannelOk[info.target] ? Tri::kTrue : Tri::kFalse; break;
      case NodeRole::kCombination: state = Evaluate(info.expr, m_vNodeState, &m_vStack); break;
      case NodeRole::kTarget:
        // A closed channel settles the target as False before its expression is looked at. With
        // the channel open, a target without an expression is True.
        state = !m_vChannelOk[info.target] ? Tri::kFalse
                : info.expr.empty()        ? Tri::kTrue
                                           : Evaluate(info.expr, m_vNodeState, &m_vStack);
        anyTrue = anyTrue || state == Tri::kTrue;
        anyUnknown = anyUnknown || state == Tri::kUnknown;
        break;
      case NodeRole::kRoot:
        // One target that hits makes the root True, even if others are still unknown.
        state = anyTrue ? Tri::kTrue : anyUnknown ? Tri::kUnknown : Tri::kFalse;
        break;
    }
    m_vNodeState[k] = state;
  }
}

// Fills the match vectors, either from an outcome kept earlier or by matching now. A recalled
// outcome brings back matches, counts, document hits, rejected and weak candidates together, so
// the steps that follow see no difference. False means that the matcher failed.
bool ScanRun::MatchOrRecall(const NodeFacts& facts) {
  KnownMatches* known = facts.keyedMatches ? m_core.knownMatches.get() : nullptr;
  if (known != nullptr) {
    if (std::shared_ptr<const MatchOutcome> outcome = known->Find(facts.matchKey)) {
      m_vMatches = outcome->matches;
      m_vRuleCount = outcome->ruleCounts;
      m_vDocumentHits = outcome->documentHits;
      m_vRejected = outcome->rejected;
      m_vWeak = outcome->weak;
      return true;
    }
  }
  const size_t incompleteBefore = m_out.incomplete.size();
  if (!MatchText(facts)) return false;
  // A text matched only in part (a payload left undecoded) is matched again next time.
  if (known != nullptr && m_out.incomplete.size() == incompleteBefore) {
    // Copied rather than moved, because the vectors are still needed to fill this node's tree, and
    // MakeDetectionResult later moves parts out of m_vDocumentHits.
    auto outcome = std::make_shared<MatchOutcome>();
    outcome->matches = m_vMatches;
    outcome->ruleCounts = m_vRuleCount;
    outcome->documentHits = m_vDocumentHits;
    outcome->rejected = m_vRejected;
    outcome->weak = m_vWeak;
    // Held back until the end of the scan, when KeepMatchesIfComplete stores the outcomes, or
    // stores none if anything was incomplete.
    m_vNewOutcomes.emplace_back(facts.matchKey, std::move(outcome));
  }
  return true;
}

void ScanRun::KeepMatchesIfComplete() {
  if (m_core.knownMatches == nullptr || !m_out.incomplete.empty()) return;
  for (auto& [key, outcome] : m_vNewOutcomes)
    m_core.knownMatches->Remember(key, std::move(outcome));
  m_vNewOutcomes.clear();
}

// Runs the patterns, drops the hits that do not count, counts the rest per rule and then lets the
// detectors replace the counts of their rules. The order matters: ScoreFeatures reads both the
// hits and the counts, so these have to be filtered and complete first.
bool ScanRun::MatchText(const NodeFacts& facts) {
  m_vMatches.clear();
  std::fill(m_vRuleCount.begin(), m_vRuleCount.end(), 0);
  std::string error;
  m_vRejected.clear();
  m_vWeak.clear();
  bool payloadsCut = false;
  // A policy may have document rules and no patterns; the text then goes on to DetectDocuments
  // with no matches.
  if (m_policy.patterns != nullptr &&
      !m_policy.patterns->Scan(facts.text, &m_vMatches, &error,
                               m_out.explain ? &m_vRejected : nullptr, &payloadsCut)) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError) << "the matcher failed: " << error;
    return false;
  }
  if (payloadsCut) {
    Incomplete("text of " + std::to_string(facts.text.size()) +
               " bytes: encoded content past the first " + std::to_string(match::kMaxDecodedBytes) +
               " decoded bytes is not decoded (decoding limit)");
  }
  // Data identifiers below the rule's confidence do not count (nor show). The matcher judged each
  // candidate where it found it (in a decoded payload, its supporting keywords are decoded too).
  bool semantic = false;
  // Does more than answer: it notes that a semantic term was seen and keeps weak hits for the
  // explanation. std::remove_if applies it exactly once per hit, so no hit is recorded twice.
  auto weak = [&](const match::PatternMatch& hit) {
    // An id outside the table is dropped here, so the lookups by hit.id further down stay in
    // range.
    if (hit.id >= m_policy.patternRule.size()) return true;
    const RuleInfo& rule = m_policy.rules[m_policy.patternRule[hit.id]];
    if (rule.type == policyengine::MATCH_RULE_SEMANTIC_FEATURE) semantic = true;
    if (rule.type != policyengine::MATCH_RULE_DATA_IDENTIFIER) return false;
    // A hit exactly at the limit stays: with a minimum of 60, a confidence of 60 counts and 59
    // does not.
    const bool below = hit.confidence < rule.minConfidence;
    if (below && m_out.explain) m_vWeak.push_back(hit);
    return below;
  };
  m_vMatches.erase(std::remove_if(m_vMatches.begin(), m_vMatches.end(), weak), m_vMatches.end());
  for (const match::PatternMatch& hit : m_vMatches) ++m_vRuleCount[m_policy.patternRule[hit.id]];
  // Without this, what the detectors found in the text before would still stand for rules that
  // find nothing in this one.
  for (auto& hit : m_vDocumentHits) hit = DocumentHit{};
  if (semantic) ScoreFeatures(facts);
  if (m_policy.hasDocumentRules) DetectDocuments(facts);
  return true;
}

// Adds up the weights of the terms found, per feature; a feature hits when its score reaches its
// threshold. A term of weight 5 seen four times counts three times and gives 15, a term of weight
// -4 seen once brings that to 11, and a threshold of 10 is met. The rule's count then changes from
// terms found to features that hit, which is what minCount is compared with.
void ScanRun::ScoreFeatures(const NodeFacts& facts) {
  constexpr uint32_t kMaxRepeats = 3;  // a term counts at most this often
  constexpr size_t kMaxTexts = 16;     // sentences reported per feature
  for (uint32_t r = 0; r < m_policy.rules.size(); ++r) {
    const RuleInfo& rule = m_policy.rules[r];
    if (rule.type != policyengine::MATCH_RULE_SEMANTIC_FEATURE || !rule.used ||
        m_vRuleCount[r] == 0)
      continue;
    std::vector<uint32_t> seen(rule.terms.size(), 0);
    std::vector<int64_t> score(rule.features.size(), 0);
    for (const match::PatternMatch& hit : m_vMatches) {
      if (m_policy.patternRule[hit.id] != r) continue;
      const uint32_t term = m_policy.patternItem[hit.id];
      if (++seen[term] <= kMaxRepeats) score[rule.terms[term].feature] += rule.terms[term].weight;
    }
    DocumentHit& found = m_vDocumentHits[r];
    found.positions.assign(rule.features.size(), {});
    uint32_t hits = 0;
    for (size_t f = 0; f < rule.features.size(); ++f) {
      if (score[f] < rule.features[f].threshold) continue;
      ++hits;
      found.items.push_back(static_cast<uint32_t>(f));
      std::vector<detect::Span> sentences;
      for (const match::PatternMatch& hit : m_vMatches) {
        if (m_policy.patternRule[hit.id] != r) continue;
        const SemanticTerm& term = rule.terms[m_policy.patternItem[hit.id]];
        // A term with zero or negative weight does not speak for the feature, so its place is not
        // reported as evidence. Repeats beyond the third are reported, although they add nothing
        // to the score.
        if (term.feature != f || term.weight <= 0) continue;
        found.positions[f].push_back(
            {static_cast<uint32_t>(hit.offset), static_cast<uint32_t>(hit.length)});
        const std::string_view sentence =
            detect::SentenceAround(facts.text, static_cast<uint32_t>(hit.offset),
                                   static_cast<uint32_t>(hit.offset + hit.length));
        // The sentence is a view into facts.text, so the distance between the two pointers is its
        // offset there.
        const auto from = static_cast<uint32_t>(sentence.data() - facts.text.data());
        sentences.push_back({from, static_cast<uint32_t>(from + sentence.size())});
      }
      // Two hits in one sentence yield the same span twice, hence the merging before the texts are
      // cut out.
      for (const detect::Span& span : detect::MergeSpans(std::move(sentences))) {
        // The cap covers the rule's whole list and grows with each feature that hit: 16 texts
        // after the first, 32 after the second.
        if (found.texts.size() >= kMaxTexts * hits) break;
        found.texts.emplace_back(facts.text.substr(span.from, span.to - span.from));
      }
    }
    m_vRuleCount[r] = hits;
  }
}

// Runs the fingerprint and record-set detectors. It first checks whether a document rule in use
// applies to this field, because only then is the text worth tokenizing. Tokens and fingerprint
// matches are made once and shared, and each rule then picks out its own items and thresholds.
void ScanRun::DetectDocuments(const NodeFacts& facts) {
  bool needTokens = false;
  bool needNormalised = false;
  for (const RuleInfo& rule : m_policy.rules) {
    if (!rule.used || rule.ruleClass != RuleClass::kDocument || (rule.fields & facts.field) == 0)
      continue;
    needTokens = true;
    if (rule.type == policyengine::MATCH_RULE_DB_FINGERPRINT) needNormalised = true;
  }
  if (!needTokens) return;
  detect::Tokenize(facts.text, needNormalised, &m_tokens);
  std::vector<detect::FingerprintMatch> prints;
  if (!m_policy.fingerprints.names.empty()) {
    prints = detect::MatchFingerprints(m_policy.fingerprints, detect::Winnow(m_tokens.tokens));
  }
  // Made when the first rule needs it and then shared, so a policy without record sets does not
  // pay for it.
  std::unique_ptr<detect::SaltedHasher> hasher;
  // Each record set is matched once per text and per (columns, window) asked.
  std::map<std::tuple<const detect::StoredEdm*, uint32_t, uint32_t>, detect::EdmMatch> edmMatches;
  for (uint32_t r = 0; r < m_policy.rules.size(); ++r) {
    const RuleInfo& rule = m_policy.rules[r];
    if (!rule.used || rule.ruleClass != RuleClass::kDocument || (rule.fields & facts.field) == 0)
      continue;
    DocumentHit& found = m_vDocumentHits[r];
    const size_t itemCount = rule.variable->GetItems().size();
    found.positions.assign(itemCount, {});
    uint32_t hits = 0;
    for (size_t item = 0; item < itemCount; ++item) {
      std::vector<detect::Span> spans;
      if (rule.type == policyengine::MATCH_RULE_FILE_FINGERPRINT) {
        const int32_t id = rule.fingerprints[item];
        auto match =
            std::find_if(prints.begin(), prints.end(), [&](const detect::FingerprintMatch& m) {
              return static_cast<int32_t>(m.fingerprint) == id;
            });
        // An item hits only if its id is not negative, the text matched that fingerprint and the
        // similarity is enough for this rule. Two rules can therefore judge the same match
        // differently.
        if (id < 0 || match == prints.end() ||
            !detect::FingerprintHits(*match, m_policy.fingerprints, rule.minSimilarity)) {
          continue;
        }
        found.fingerprints.push_back({rule.variable->GetItems()[item], match->similarity});
        spans = match->passages;
        ++hits;
      } else {
        const detect::StoredEdm* edm = rule.recordSets[item].get();
        if (edm == nullptr) continue;
        if (hasher == nullptr) hasher = std::make_unique<detect::SaltedHasher>(m_policy.edmSalt);
        const auto key = std::make_tuple(edm, rule.minColumns, rule.window);
        auto cached = edmMatches.find(key);
        if (cached == edmMatches.end()) {
          cached = edmMatches
                       .emplace(key, detect::MatchEdm(*edm, *hasher, m_tokens, rule.minColumns,
                                                      rule.window))
                       .first;
        }
        const detect::EdmMatch& match = cached->second;
        if (match.records == 0) continue;
        // Counts records, not sets: two record sets with 3 and 2 matching records give 5 to
        // compare with minCount, whereas a fingerprint adds 1 per item.
        hits += match.records;
        // Copied, since the cached match may serve another rule with the same columns and window.
        spans = match.values;
      }
      found.items.push_back(static_cast<uint32_t>(item));
      for (const detect::Span& span : spans)
        found.positions[item].push_back({span.from, span.to - span.from});
    }
    m_vRuleCount[r] = hits;
  }
}

// Decides the current node once; a second call returns Ok and changes nothing. The states are
// folded after the content rules have been set, and only then is the tree filled from them. With
// alternate set, matching is left out when the root is known without it.
cg::Status ScanRun::Finish(bool alternate, int& matched) {
  if (m_current.evaluated) return cg::Status::Ok();
  m_current.evaluated = true;
  matched = 0;
  NodeFacts& facts = *m_current.facts;
  if (!facts.decides) return cg::Status::Ok();

  const bool matchable = m_policy.patterns != nullptr || m_policy.hasDocumentRules;
  bool scan = matchable && !facts.text.empty();
  // At this point the content rules that apply are still unknown. If the root nevertheless folds
  // to True or False, the text cannot change it and matching is skipped, as when a target hits by
  // file type alone.
  if (scan && alternate) {
    FoldStates();
    scan = m_vNodeState[0] == Tri::kUnknown;  // some target still depends on the content
  }
  for (uint32_t r = 0; r < m_policy.rules.size(); ++r) {
    // The states of file rules were settled in PrepareTree and must not be overwritten here.
    if (m_policy.rules[r].ruleClass == RuleClass::kFile) continue;
    if (scan) {
      m_vRuleState[r] = Tri::kFalse;  // set below from the counts
    } else if (!matchable || facts.text.empty()) {
      m_vRuleState[r] = Tri::kFalse;  // nothing to match: known not to match
    }                                 // else skipped: stays unknown
  }
  if (scan) {
    if (!MatchOrRecall(facts)) return cg::Status::Internal("the matcher failed");
    for (uint32_t r = 0; r < m_policy.rules.size(); ++r) {
      const RuleInfo& rule = m_policy.rules[r];
      if (rule.ruleClass == RuleClass::kFile || !rule.used) continue;
      // The patterns are scanned together, so a rule meant for another field can have hits here as
      // well; the mask keeps it from counting. File rules have been passed over above, so matched
      // covers only rules decided by content.
      if (m_vRuleCount[r] >= rule.minCount && (rule.fields & facts.field) != 0) {
        m_vRuleState[r] = Tri::kTrue;
        ++matched;
      }
    }
  }
  FoldStates();
  FillTree(*m_current.tree, facts);
  if (m_out.explain) ExplainTree(facts, scan);
  return cg::Status::Ok();
}

// Turns the hits of one rule into a result owned by the output. Document and semantic rules go
// another way, because what they report was gathered in m_vDocumentHits and not directly in
// m_vMatches.
policyengine::CVnRuleResult* ScanRun::MakeRuleResult(uint32_t ruleId, const NodeFacts& facts) {
  const RuleInfo& rule = m_policy.rules[ruleId];
  const std::vector<std::string>& items = rule.variable->GetItems();
  const bool mapBack = facts.decoded != nullptr;
  if (rule.ruleClass == RuleClass::kDocument ||
      rule.type == policyengine::MATCH_RULE_SEMANTIC_FEATURE) {
    return MakeDetectionResult(ruleId, facts);
  }
  // One list per policy item, left empty for an item without a hit, so that an index in the result
  // means the same item as in the policy.
  std::vector<std::vector<policyengine::CVnPosition>> positions(items.size());
  std::vector<std::string> decodings;
  for (const match::PatternMatch& hit : m_vMatches) {
    if (hit.id >= m_policy.patternRule.size() || m_policy.patternRule[hit.id] != ruleId) continue;
    // Each decoding is listed once, in the order in which it first appears among the hits.
    if (!hit.decoding.empty() &&
        std::find(decodings.begin(), decodings.end(), hit.decoding) == decodings.end()) {
      decodings.push_back(hit.decoding);
    }
    uint64_t offset = hit.offset;
    uint64_t length = hit.length;
    // The matcher saw the decoded text, while the result has to point into the text as it was
    // given.
    if (mapBack) facts.decoded->ToSource(hit.offset, hit.length, &offset, &length);
    positions[m_policy.patternItem[hit.id]].push_back({Clamp32(offset), Clamp32(length)});
  }
  policyengine::CVnJob job;
  job.m_iRuleType = rule.type;
  // Unlike the position lists, groups are made only for items that hit, so a group's index is not
  // an item's index.
  for (size_t item = 0; item < items.size(); ++item) {
    if (positions[item].empty()) continue;
    policyengine::CVnItemGroup group;
    group.m_vItems.push_back(items[item]);
    group.m_uMatchCount = static_cast<uint32_t>(positions[item].size());
    job.m_vGroups.push_back(std::move(group));
  }
  m_out.keywordResults.emplace_back();
  policyengine::CVnKeywordResult& result = m_out.keywordResults.back();
  result.SetMatches(std::move(positions));
  result.SetDecodings(std::move(decodings));
  std::vector<policyengine::CVnJob> jobs;
  jobs.push_back(std::move(job));
  result.SetJobs(std::move(jobs));
  return &result;
}

// The results of fingerprints (type 3, with their similarity), record sets (type 4, reported like
// keywords) and semantic features (type 5, with their sentences): one group per item that hit,
// positions mapped to the content node's units.
policyengine::CVnRuleResult* ScanRun::MakeDetectionResult(uint32_t ruleId, const NodeFacts& facts) {
  const RuleInfo& rule = m_policy.rules[ruleId];
  const std::vector<std::string>& items = rule.variable->GetItems();
  DocumentHit& found = m_vDocumentHits[ruleId];
  // Sized to the items, so that each index in found.items has a list even if the detector filled
  // fewer.
  found.positions.resize(items.size());
  for (auto& list : found.positions) {
    for (policyengine::CVnPosition& position : list) {
      if (facts.decoded == nullptr) continue;
      uint64_t offset = 0, length = 0;
      facts.decoded->ToSource(position.m_uOffset, position.m_uLength, &offset, &length);
      position = {Clamp32(offset), Clamp32(length)};
    }
  }
  policyengine::CVnJob job;
  job.m_iRuleType = rule.type;
  for (uint32_t item : found.items) {
    policyengine::CVnItemGroup group;
    group.m_vItems.push_back(items[item]);
    // An item listed here did hit, so it counts as one even without positions. The sizes must be
    // read now, before the lists are moved into the result below.
    group.m_uMatchCount =
        std::max<uint32_t>(1, static_cast<uint32_t>(found.positions[item].size()));
    job.m_vGroups.push_back(std::move(group));
  }
  std::vector<policyengine::CVnJob> jobs;
  jobs.push_back(std::move(job));
  policyengine::CVnRuleResult* result = nullptr;
  if (rule.type == policyengine::MATCH_RULE_FILE_FINGERPRINT) {
    m_out.fingerprintResults.emplace_back();
    auto& fingerprint = m_out.fingerprintResults.back();
    fingerprint.GetFingerprintData() = std::move(found.fingerprints);
    result = &fingerprint;
  } else if (rule.type == policyengine::MATCH_RULE_SEMANTIC_FEATURE) {
    m_out.semanticResults.emplace_back();
    auto& semantic = m_out.semanticResults.back();
    for (std::string& text : found.texts) semantic.GetSemanticData().push_back({std::move(text)});
    result = &semantic;
  } else {
    m_out.keywordResults.emplace_back();
    result = &m_out.keywordResults.back();
  }
  result->SetMatches(std::move(found.positions));
  result->SetJobs(std::move(jobs));
  // Texts, fingerprints and positions have been moved out, so the entry is emptied instead of
  // being left in a half-used state. FillTree keeps the returned pointer and does not ask again
  // for this tree.
  found = DocumentHit{};
  return result;
}

// Writes the folded states into the prepared tree: targets get their state, other nodes point to a
// shared result or to the rule's own. The walk starts at 1 because the root depends on the targets
// and is written at the end.
void ScanRun::FillTree(wrapper::CVnResultTree& tree, const NodeFacts& facts) {
  auto& nodes = tree.GetNodeList();
  int rootSeverity = 0;
  bool rootHit = false;
  for (size_t i = 1; i < nodes.size(); ++i) {
    const NodeInfo& info = m_policy.nodes[i];
    const Tri state = m_vNodeState[i];
    if (info.role == NodeRole::kTarget) {
      auto* result = static_cast<policyengine::CVnTargetResult*>(nodes[i].m_value);
      // A target still unknown because matching was skipped is reported as false.
      result->SetState(state == Tri::kTrue ? policyengine::VSR_TRUE : policyengine::VSR_FALSE);
      if (state == Tri::kTrue) {
        // Keeps the highest severity among the targets that hit: 2 and 5 give 5. The first hit is
        // taken as it is and not compared with the starting 0.
        rootSeverity = rootHit ? std::max(rootSeverity, result->GetSeverityLevel())
                               : result->GetSeverityLevel();
        rootHit = true;
      }
      continue;
    }
    // The target is looked up through info.target and not through the parent node, so this works
    // at any depth below it.
    if (m_vNodeState[m_policy.targets[info.target].node] != Tri::kTrue) {
      nodes[i].m_value = &m_out.sharedSkipped;  // below a target that did not hit
      continue;
    }
    switch (state) {
      case Tri::kTrue:
        if (info.role == NodeRole::kRule) {
          // Built at the first node that shows the rule and shared by later ones. File rules that
          // hit already have their result from PrepareTree.
          if (m_vRuleResult[info.rule] == nullptr)
            m_vRuleResult[info.rule] = MakeRuleResult(info.rule, facts);
          nodes[i].m_value = m_vRuleResult[info.rule];
        } else {
          nodes[i].m_value = &m_out.sharedTrue;
        }
        break;
      case Tri::kFalse: nodes[i].m_value = &m_out.sharedFalse; break;
      // Possible even below a target that hit: in an OR of a file rule that is True and a content
      // rule that was not matched, the target is True while the content rule stays unknown.
      case Tri::kUnknown: nodes[i].m_value = &m_out.sharedSkipped; break;
    }
  }
  // The cast holds because PrepareTree put a target result at the root.
  auto* root = static_cast<policyengine::CVnTargetResult*>(nodes[0].m_value);
  root->SetState(rootHit ? policyengine::VSR_TRUE : policyengine::VSR_FALSE);
  root->SetSeverityLevel(rootHit ? rootSeverity : 0);
}

}  // namespace vndlp::engine
