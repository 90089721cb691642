// The content tree and the result trees a scan produces: node order, the extracted text of a root
// file in each supported encoding, the trees that decide nothing, the scan-after hook's view of a
// tree before it is finished, the continuations, the scan-completed hook, limits, failures, and
// the tree index diagnostic.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <mutex>

#include "engine_test_support.h"

namespace enginetest {
namespace {

using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnEmbedFile;
using vndlp::common::CVnProperty;
using vndlp::common::CVnRootFile;
using vndlp::wrapper::CVnContentTree;
using vndlp::wrapper::CVnExtractorTree;
using vndlp::wrapper::CVnResultTrees;

// No channels are named, so the policy tree has just the root, the target and the keyword rule.
// TreeIndexTest depends on that size of 3.
const std::string kKeywordPolicy =
    Policy(R"({"name": "kw", "type": "keyword", "keywords": ["secret", "机密"]})",
           R"({"name": "t", "severity": 3, "condition": "kw"})");

// 这是一份机密文件，内容涉及公司的财务数据和客户信息，请勿外传。 in GB18030.
const std::string kGbSentence =
    "\xd5\xe2\xca\xc7\xd2\xbb\xb7\xdd\xbb\xfa\xc3\xdc\xce\xc4\xbc\xfe\xa3\xac\xc4\xda\xc8\xdd\xc9\xe6"
    "\xbc\xb0\xb9\xab\xcb\xbe\xb5\xc4\xb2\xc6\xce\xf1\xca\xfd\xbe\xdd\xba\xcd\xbf\xcd\xbb\xa7\xd0\xc5"
    "\xcf\xa2\xa3\xac\xc7\xeb\xce\xf0\xcd\xe2\xb4\xab\xa1\xa3";
// Must stay the exact decoding of kGbSentence. It has 31 characters of 3 bytes, 93 bytes in all,
// and the keyword follows four characters, at byte 12; the expected offsets below are worked out
// from these numbers.
const std::string kUtf8Sentence = "这是一份机密文件，内容涉及公司的财务数据和客户信息，请勿外传。";

// Returns the text held by a content node, copied by its size and not up to a terminator. A node
// that is no embedded file gives a marker string, so a comparison fails with a readable message
// instead of reading through a null pointer.
std::string EmbeddedText(const CVnOutput& output, size_t node) {
  const auto* embedded = dynamic_cast<const CVnEmbedFile*>(output.GetExtractContentTree()[node]);
  if (embedded == nullptr) return "<no embedded node>";
  return std::string(reinterpret_cast<const char*>(embedded->data), embedded->size);
}

TEST(ContentTreeTest, RootFileTextHangsBelowItAndDecides) {
  TempDir dir;
  const std::string path = dir.Write("plan.txt", "the secret plan\n");
  CVnDLP engine(kKeywordPolicy, "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  CVnChannelProperty channel;
  channel.SetChannelName("CDROM");
  CVnRootFile file;
  file.SetSourceKind(1);
  file.SetPath(path);
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&channel, &file}, output), 0);

  const auto& content = output.GetExtractContentTree();
  // Node 0 stands for the input, then come the channel, the file and the text extracted from the
  // file.
  ASSERT_EQ(content.Size(), 4u);
  EXPECT_EQ(content[0], nullptr);  // the input itself
  EXPECT_EQ(content[1], &channel);
  EXPECT_EQ(content[2], &file);
  const auto* text = dynamic_cast<const CVnEmbedFile*>(content[3]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->kind, 8u);
  EXPECT_EQ(text->level, 2u);
  EXPECT_EQ(text->encoding, "utf-8");
  EXPECT_EQ(EmbeddedText(output, 3), "the secret plan\n");
  EXPECT_EQ(content.GetNodeList()[3].m_iParent, 2);
  EXPECT_EQ(content.GetNodeList()[2].m_iParent, 0);
  EXPECT_EQ(content.GetNodeList()[1].m_iParent, 0);

  const auto& trees = output.GetResultTrees();
  // Because node 0 has no result tree, the tree of content node n is trees[n - 1]; trees[2] below
  // belongs to the text in node 3.
  ASSERT_EQ(trees.size(), 3u);            // one per content node after node 0
  EXPECT_EQ(trees[0][0]->GetState(), 3);  // the channel property decides nothing
  EXPECT_EQ(trees[1][0]->GetState(), 3);  // the file is decided in its text's tree
  EXPECT_EQ(trees[2][0]->GetState(), 1);
  EXPECT_EQ(trees[2].Size(), output.GetPolicyTree().Size());
  // The summary counts content nodes, not trees, and gives each match as offset+length: "secret"
  // starts at byte 4 of the text and is 6 bytes long.
  EXPECT_EQ(HitSummary(output), "node=3 sev=3 kw[4+6]");
  EXPECT_EQ(output.GetExtractorTree()[3]->GetName(), std::string("plain-text"));
}

// Each case writes the same kind of text in another encoding and expects one UTF-8 node below the
// file. Match offsets count bytes of that UTF-8 text, not of the file: a leading byte order mark
// does not shift them, and in the UTF-16 cases "secret" is at 4 although it starts at byte 8 or 10
// of the file.
TEST(ContentTreeTest, TextEncodingsOfFiles) {
  struct EncodingCase {
    const char* name;
    std::string bytes;
    std::string text;  // the embedded node's UTF-8 text
    std::string expected;
  };
  // As UTF-8 the Chinese keyword starts at byte 11, after "the secret ", and takes 6 bytes, hence
  // 11+6 in both UTF-16 cases. In the doubled GB18030 sentence the second match lies at 93 + 12 =
  // 105.
  const std::u16string utf16 = u"the secret 机密";
  const std::vector<EncodingCase> cases = {
      {"utf8", "a secret", "a secret", "node=2 sev=3 kw[2+6]"},
      {"utf8_with_mark",
       "\xEF\xBB\xBF"
       "a secret",
       "a secret", "node=2 sev=3 kw[2+6]"},
      {"utf16le_with_mark", Utf16Le(utf16, true), "the secret 机密", "node=2 sev=3 kw[4+6,11+6]"},
      {"utf16le_without_mark", Utf16Le(utf16, false), "the secret 机密",
       "node=2 sev=3 kw[4+6,11+6]"},
      {"gb18030", kGbSentence + kGbSentence, kUtf8Sentence + kUtf8Sentence,
       "node=2 sev=3 kw[12+6,105+6]"},
  };
  // One engine serves all cases, while each case gets a fresh output so that no result carries
  // over.
  CVnDLP engine(kKeywordPolicy, "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  TempDir dir;
  for (const EncodingCase& c : cases) {
    CVnRootFile file;
    file.SetSourceKind(1);
    file.SetPath(dir.Write(std::string(c.name) + ".txt", c.bytes));
    CVnOutput output(engine.GetPolicyBuilder());
    ASSERT_EQ(ScanObjects(engine, {&file}, output), 0) << c.name;
    EXPECT_EQ(EmbeddedText(output, 2), c.text) << c.name;
    EXPECT_EQ(HitSummary(output), c.expected) << c.name;
  }
}

TEST(ContentTreeTest, ChineseTextAfterALongEnglishHeadIsStillDecoded) {
  // The UTF-8 check samples the file; the GB18030 part lies past the first 64 KiB.
  std::string bytes;
  // Whole sentences of 57 bytes are added until 70 KiB is reached, so the head ends at 71706
  // bytes, not at 71680.
  while (bytes.size() < 70 * 1024)
    bytes += "An English introduction that says nothing in particular. ";
  // The head is pure ASCII, one byte per character in GB18030 and in UTF-8 alike, so this file
  // offset is also the offset in the decoded text.
  const size_t head = bytes.size();
  while (bytes.size() < head + 70 * 1024) bytes += kGbSentence;
  CVnDLP engine(kKeywordPolicy, "", false);
  CVnRootFile file;
  file.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&file}, output), 0);
  const std::string text = EmbeddedText(output, 2);
  EXPECT_EQ(text.substr(head, kUtf8Sentence.size()), kUtf8Sentence);
  // Only the start of the summary is compared, since each repeated sentence adds further matches.
  // The first one is expected at head + 12, which is 71718.
  const std::string expected = "node=2 sev=3 kw[" + std::to_string(head + 12) + "+6,";
  EXPECT_EQ(HitSummary(output).substr(0, expected.size()), expected);
}

// A text property is matched in its own encoding, so offsets and lengths count UTF-16 units. The
// Chinese keyword is 0+2 and "secret" is 4+6, after two characters, a colon and a space. The
// matches are listed in the order of the policy's keywords, not by position.
TEST(ContentTreeTest, UtfSixteenTextPropertyKeepsItsBytesAndCountsUnits) {
  CVnDLP engine(kKeywordPolicy, "", false);
  const std::string bytes = Utf16Le(u"机密: secret", false);
  CVnProperty text(2);
  text.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  text.SetEncoding("utf-16le");
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&text}, output), 0);
  ASSERT_EQ(output.GetExtractContentTree().Size(), 2u);  // no node below a property
  EXPECT_EQ(output.GetExtractContentTree()[1], &text);
  EXPECT_EQ(HitSummary(output), "node=1 sev=3 kw[4+6,0+2]");
}

// An image yields no text node, so the file is decided in its own result tree. The keyword rule
// does not hit although the bytes of "secret" are in the file; only the file type rule does, and
// it has no positions to report, hence the empty brackets.
TEST(ContentTreeTest, BinaryFileDecidesInItsOwnTree) {
  static const char kPng[] =
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0secret";
  // The length is given explicitly because the data contains zero bytes, at which a string built
  // from the pointer alone would end. The subtraction drops the literal's own terminator.
  const std::string png(kPng, sizeof(kPng) - 1);
  CVnDLP engine(Policy(R"({"name": "img", "type": "file_type", "file_types": ["image"]},
                         {"name": "kw", "type": "keyword", "keywords": ["secret"]})",
                       R"({"name": "t", "severity": 1, "condition": "img | kw"})"),
                "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  CVnRootFile file;
  file.SetData(png.data(), static_cast<uint32_t>(png.size()));
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&file}, output), 0);
  EXPECT_EQ(output.GetExtractContentTree().Size(), 2u);
  EXPECT_EQ(HitSummary(output), "node=1 sev=1 img[]");
  // The policy tree holds root, target, img and kw, so Size() - 2 is index 2, the file type rule.
  // A result tree has the same layout as the policy tree, which is why its index can be used here.
  const auto* standard = dynamic_cast<const CVnStandardResult*>(
      output.GetResultTrees()[0][output.GetPolicyTree().Size() - 2]);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->GetText(), "image/png");
}

// A root file that cannot be read makes the whole scan return -1; it is not passed over with a
// note.
TEST(ContentTreeTest, UnreadableFileFailsTheScan) {
  CVnDLP engine(kKeywordPolicy, "", false);
  CVnRootFile file;
  file.SetSourceKind(1);
  file.SetPath("/nonexistent/folder/file.txt");
  CVnOutput output(engine.GetPolicyBuilder());
  EXPECT_EQ(ScanObjects(engine, {&file}, output), -1);
}

// Both files are longer than 16 bytes, so each gets a note, in input order. In the first the
// keyword lies at 0 to 5, inside the part that is read; in the second it starts at byte 32 of 38
// and is never seen.
TEST(ContentTreeTest, FileLimitCutsTheScanAndIsNoted) {
  TempDir conf;
  conf.Write("vndlp.conf", R"({"limits": {"max_file_bytes": 16}})");
  CVnDLP engine(kKeywordPolicy, conf.Path().string() + "/", false);
  TempDir dir;
  CVnRootFile early, late;
  early.SetSourceKind(1);
  early.SetPath(dir.Write("early.txt", "secret and then a long tail of words"));
  late.SetSourceKind(1);
  late.SetPath(dir.Write("late.txt", "a long head of words and then a secret"));
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&early, &late}, output), 0);
  // The hit is in node 2 because a file's text comes directly after the file, before the next
  // input object.
  EXPECT_EQ(HitSummary(output), "node=2 sev=3 kw[0+6]");
  ASSERT_EQ(output.GetScanNotes().size(), 2u);
  EXPECT_NE(output.GetScanNotes()[1].find("only the first 16 of 38 bytes"), std::string::npos)
      << output.GetScanNotes()[1];
}

// The limit of 3 includes node 0 for the input itself, so just two of the three properties get a
// node and are decided. The scan still returns 0, and the note is the sign that something was left
// out.
TEST(ContentTreeTest, NodeLimitStopsFurtherObjectsAndIsNoted) {
  TempDir conf;
  conf.Write("vndlp.conf", R"({"limits": {"max_nodes": 3}})");
  CVnDLP engine(kKeywordPolicy, conf.Path().string(), false);  // no final separator: one is added
  const std::string bytes = "secret";
  CVnProperty first(2), second(2), third(2);
  for (CVnProperty* text : {&first, &second, &third}) {
    text->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    text->SetEncoding("utf-8");
  }
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&first, &second, &third}, output), 0);
  EXPECT_EQ(output.GetExtractContentTree().Size(), 3u);
  EXPECT_EQ(HitSummary(output), "node=1 sev=3 kw[0+6] | node=2 sev=3 kw[0+6]");
  ASSERT_EQ(output.GetScanNotes().size(), 1u);
  EXPECT_NE(output.GetScanNotes()[0].find("content node limit reached"), std::string::npos);
}

// What a hook saw for one tree before finishing it.
struct HookView {
  int node;
  int index;
  int level;
  int rootState;
  int channelState;
  int typeState;
  int matchedAfter;
};

// Reaches the hook through its user pointer. The continuations are methods of the engine, so the
// hook needs the engine as well as a place for its views; alternate selects which continuation it
// calls.
struct HookRecorder {
  CVnDLP* engine = nullptr;
  bool alternate = false;
  std::vector<HookView> views;
};

// Notes the state of the tree it is given, then lets the engine finish that tree through one of
// the two continuations. The order matters, since the continuation changes the states being
// recorded. The continuation's result is returned, so its failure fails the scan too.
int RecordingHook(int node, vndlp::policyengine::CVnPolicyBuilder* builder,
                  CVnExtractorTree& extractors,
                  vndlp::contentextractor::CVnContentExtractor* extractor, int level,
                  CVnContentTree& content, CVnResultTrees& trees, int index, int& matched,
                  CVnBase*& object, vndlp::contentextractor::CVnContentExtractor*& childExtractor,
                  void* user) {
  auto* recorder = static_cast<HookRecorder*>(user);
  // The index selects the result tree of this node and is one less than the node number, as node 0
  // has no tree.
  auto& tree = trees[static_cast<size_t>(index)];
  // Policy tree of the test policy: 0 root, 1 target, 2 channel, 3 ft, 4 kw.
  HookView view{node, index, level, tree[0]->GetState(), tree[2]->GetState(), tree[3]->GetState(),
                -1};
  const auto& policyTree = builder->GetPolicyTree();
  const int rc =
      recorder->alternate
          ? recorder->engine->ScanAfterAlternate(node, policyTree, extractors, extractor, level,
                                                 content, tree, matched, object, childExtractor)
          : recorder->engine->ScanAfterStandard(node, policyTree, extractors, extractor, level,
                                                content, tree, matched, object, childExtractor);
  view.matchedAfter = matched;
  recorder->views.push_back(view);
  return rc;
}

// Naming a channel adds a condition node of its own ahead of the rules. RecordingHook reads fixed
// indices of this layout, so a change to the rules or their order here has to be made there too.
const std::string kHookPolicy =
    Policy(R"({"name": "ft", "type": "file_type", "file_types": ["text"]},
             {"name": "kw", "type": "keyword", "keywords": ["secret"]})",
           R"({"name": "t", "severity": 2, "channels": ["PRINT"], "condition": "ft & kw"})");

TEST(ScanHookTest, HookSeesEachTreeInContentOrderBeforeItIsFinished) {
  CVnDLP engine(kHookPolicy, "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  // Guards the fixed indices used by RecordingHook: if the layout changed, the states recorded
  // below would belong to other nodes.
  ASSERT_EQ(engine.GetPolicyBuilder()->GetPolicyTree()[2]->GetName(), "t.channel");
  HookRecorder recorder;
  recorder.engine = &engine;
  // The recorder is handed over as a plain pointer and has to live until the scan is done.
  engine.SetScanAfter(RecordingHook, &recorder);
  TempDir dir;
  CVnChannelProperty channel;
  channel.SetChannelName("PRINT");
  CVnRootFile file;
  file.SetSourceKind(1);
  file.SetPath(dir.Write("a.txt", "a secret"));
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&channel, &file}, output), 0);

  ASSERT_EQ(recorder.views.size(), 3u);
  // The channel property and the root file decide nothing: root 3.
  EXPECT_EQ(recorder.views[0].node, 1);
  EXPECT_EQ(recorder.views[0].index, 0);
  EXPECT_EQ(recorder.views[0].rootState, 3);
  EXPECT_EQ(recorder.views[1].node, 2);
  EXPECT_EQ(recorder.views[1].rootState, 3);
  // The text node: channel and file type already known, content not yet.
  EXPECT_EQ(recorder.views[2].node, 3);
  EXPECT_EQ(recorder.views[2].index, 2);
  EXPECT_EQ(recorder.views[2].level, 2);
  EXPECT_EQ(recorder.views[2].rootState, 0);
  EXPECT_EQ(recorder.views[2].channelState, 1);
  EXPECT_EQ(recorder.views[2].typeState, 1);
  // The standard continuation matched the text, which turned the root from 0 in the hook's view
  // into the hit reported below.
  EXPECT_EQ(recorder.views[2].matchedAfter, 1);
  EXPECT_EQ(HitSummary(output), "node=3 sev=2 ft[] kw[2+6]");
}

// The policy asks for PRINT and the scan runs under CDROM, so the target fails whatever the text
// says. The alternate continuation then leaves the text unmatched, and the keyword rule ends in
// state 2, skipped, which differs from state 0, looked at without a hit.
TEST(ScanHookTest, AlternateContinuationSkipsContentThatCannotMatter) {
  CVnDLP engine(kHookPolicy, "", false);
  HookRecorder recorder;
  recorder.engine = &engine;
  recorder.alternate = true;
  engine.SetScanAfter(RecordingHook, &recorder);
  CVnChannelProperty channel;
  channel.SetChannelName("CDROM");  // the target's channel condition fails
  const std::string bytes = "a secret";
  CVnRootFile file;
  file.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&channel, &file}, output), 0);
  ASSERT_EQ(recorder.views.size(), 3u);
  EXPECT_EQ(recorder.views[2].channelState, 0);
  EXPECT_EQ(recorder.views[2].matchedAfter, 0);  // the text was not matched
  EXPECT_EQ(HitSummary(output), "none");
  // Tree 2 belongs to content node 3, the text below the file.
  const auto& tree = output.GetResultTrees()[2];
  EXPECT_EQ(tree[0]->GetState(), 0);
  EXPECT_EQ(tree[1]->GetState(), 0);
  EXPECT_EQ(tree[4]->GetState(), 2);  // the keyword rule was skipped
}

// A hook that returns -1 without continuing makes Scan return -1.
int FailingHook(int, vndlp::policyengine::CVnPolicyBuilder*, CVnExtractorTree&,
                vndlp::contentextractor::CVnContentExtractor*, int, CVnContentTree&,
                CVnResultTrees&, int, int&, CVnBase*&,
                vndlp::contentextractor::CVnContentExtractor*&, void*) {
  return -1;
}

// Reports success but leaves the tree unfinished. The engine has to finish it after the hook
// returns, so that a hook which does nothing cannot suppress a hit.
int LazyHook(int, vndlp::policyengine::CVnPolicyBuilder*, CVnExtractorTree&,
             vndlp::contentextractor::CVnContentExtractor*, int, CVnContentTree&, CVnResultTrees&,
             int, int&, CVnBase*&, vndlp::contentextractor::CVnContentExtractor*&, void*) {
  return 0;  // continues nothing
}

// The same text property is scanned by two engines, one for each hook. Neither hook reads its user
// pointer, so null is passed for it.
TEST(ScanHookTest, HookFailureFailsTheScanAndLazyHookStillGetsAVerdict) {
  const std::string bytes = "secret";
  CVnProperty text(2);
  text.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  text.SetEncoding("utf-8");
  {
    CVnDLP engine(kKeywordPolicy, "", false);
    engine.SetScanAfter(FailingHook, nullptr);
    CVnOutput output(engine.GetPolicyBuilder());
    EXPECT_EQ(ScanObjects(engine, {&text}, output), -1);
  }
  {
    CVnDLP engine(kKeywordPolicy, "", false);
    engine.SetScanAfter(LazyHook, nullptr);
    CVnOutput output(engine.GetPolicyBuilder());
    ASSERT_EQ(ScanObjects(engine, {&text}, output), 0);
    EXPECT_EQ(HitSummary(output), "node=1 sev=3 kw[0+6]");
  }
}

// Calls both continuations directly from the test, with no scan running and empty trees. They must
// answer -1; they are meant to be called only from within the scan-after hook.
TEST(ScanHookTest, ContinuationOutsideTheHookIsRefused) {
  CVnDLP engine(kKeywordPolicy, "", false);
  vndlp::wrapper::CVnResultTree tree;
  CVnExtractorTree extractors;
  CVnContentTree content;
  int matched = 0;
  CVnBase* object = nullptr;
  vndlp::contentextractor::CVnContentExtractor* child = nullptr;
  EXPECT_EQ(engine.ScanAfterStandard(1, engine.GetPolicyBuilder()->GetPolicyTree(), extractors,
                                     nullptr, 1, content, tree, matched, object, child),
            -1);
  EXPECT_EQ(engine.ScanAfterAlternate(1, engine.GetPolicyBuilder()->GetPolicyTree(), extractors,
                                      nullptr, 1, content, tree, matched, object, child),
            -1);
}

// The result starts at 99, a value neither scan below produces, so a hook that never ran cannot
// pass for a scan that returned 0 or -1.
struct CompletedRecorder {
  int calls = 0;
  int result = 99;
  size_t trees = 0;
};

// Reads the output while the scan call is still under way, which shows that the result trees are
// complete and usable at that point. Nothing checks the printed text; the call just has to get
// through.
int CompletedHook(int result, CVnInput*, CVnOutput* output, void* user) {
  auto* recorder = static_cast<CompletedRecorder*>(user);
  ++recorder->calls;
  recorder->result = result;
  recorder->trees = output->GetResultTrees().size();
  output->GetResultTrees().PrintResultTrees(output->GetPolicyTree(), -1);
  return 0;
}

TEST(ScanHookTest, ScanCompletedHookRunsOnceAfterEveryScan) {
  CVnDLP engine(kKeywordPolicy, "", true);
  CompletedRecorder recorder;
  engine.SetScanCompleted(CompletedHook, &recorder);
  const std::string bytes = "a secret";
  CVnProperty text(2);
  text.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  text.SetEncoding("utf-8");
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&text}, output), 0);
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.result, 0);
  EXPECT_EQ(recorder.trees, 1u);

  // The same output is used again for a scan that fails. The hook has to run for it as well and
  // receive -1, the value that Scan itself returns.
  CVnRootFile missing;
  missing.SetSourceKind(1);
  missing.SetPath("/nonexistent/x");
  EXPECT_EQ(ScanObjects(engine, {&missing}, output), -1);
  EXPECT_EQ(recorder.calls, 2);
  EXPECT_EQ(recorder.result, -1);
}

// Both engines are built from the same policy text, yet the output of one is refused by the other:
// an output belongs to the policy builder it was made with, and equal text is not enough. A null
// input is answered with -1 as well.
TEST(ScanHookTest, OutputOfAnotherPolicyIsRefused) {
  CVnDLP engine(kKeywordPolicy, "", false);
  CVnDLP other(kKeywordPolicy, "", false);
  CVnOutput output(other.GetPolicyBuilder());
  CVnInput input(engine.GetPolicyBuilder(), false);
  EXPECT_EQ(engine.Scan(&input, &output), -1);
  EXPECT_EQ(engine.Scan(nullptr, &output), -1);
}

// Collects log messages as "severity:message" so a test can compare them exactly. The lock is
// there because glog calls a sink on whichever thread is logging.
class CapturingSink : public google::LogSink {
 public:
  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
            const char* message, size_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The message is copied by its length, since glog does not promise a terminator, and the copy
    // is needed because the buffer is valid only during the call.
    m_lines.emplace_back(std::to_string(severity) + ":" + std::string(message, length));
  }
  // Returns a copy made under the lock, so the caller can go through the lines while logging
  // continues.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

TEST(TreeIndexTest, OutOfRangeIndexYieldsNoNodeAndTheDiagnostic) {
  CVnDLP engine(kKeywordPolicy, "", false);
  const auto& tree = engine.GetPolicyBuilder()->GetPolicyTree();
  // Valid indices are thus 0 to 2, and 3 is the first one past the end.
  ASSERT_EQ(tree.Size(), 3u);
  CapturingSink sink;
  // The sink is added after the engine is built, so messages logged while the policy loads are not
  // counted. It must be removed before it goes out of scope, because glog keeps only the pointer.
  google::AddLogSink(&sink);
  EXPECT_EQ(tree[3], nullptr);
  EXPECT_EQ(tree[-1], nullptr);
  EXPECT_NE(tree[2], nullptr);
  google::RemoveLogSink(&sink);
  const std::vector<std::string> lines = sink.Lines();
  // Two lines for three accesses: the valid index 2 logs nothing. The index -1 is reported as -1,
  // not as a large unsigned number.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::to_string(google::GLOG_ERROR) + ":index error(size=3,i=3)");
  EXPECT_EQ(lines[1], std::to_string(google::GLOG_ERROR) + ":index error(size=3,i=-1)");
}

}  // namespace
}  // namespace enginetest
