// Policies against inputs: for each named case, the hit trees with their severity, the rules that
// hit and their exact positions. Every case runs three ways: without a scan-after hook, with a
// hook that always takes the standard continuation, and with a hook that works like the policy
// store's default hook (the alternate continuation when a channel condition failed or a file-type
// rule hit). All three must agree.
#include <gtest/gtest.h>
#include <utf8.h>

#include "engine_test_support.h"

namespace enginetest {
namespace {

using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnProperty;
using vndlp::common::CVnRootFile;
using vndlp::wrapper::CVnContentTree;
using vndlp::wrapper::CVnExtractorTree;
using vndlp::wrapper::CVnResultTrees;

// The first two go in as a text property with the matching encoding, the last as the bytes of a
// root file, from which the engine has to work out type and text itself.
enum class Input { kUtf8Text, kUtf16Text, kFileImage };

// One row of the table. The expected string has the form HitSummary gives: the content node, the
// severity, then the rules that hit with offset+length pairs. For "Top SECRET file" the word
// starts at 4 and is 6 long, hence "node=2 sev=1 kw[4+6]". A rule without positions, such as a
// file size, shows empty brackets, and no hit at all is "none".
struct Case {
  const char* name;
  std::string policy;
  Input input;
  std::string content;  // UTF-8 (converted for kUtf16Text)
  // Empty means that no channel object is handed to the scan, which also leaves the process name
  // unused.
  std::string channel;
  std::string process;
  std::string expected;
};

// Builds one target, named t, by joining JSON text without escaping. `extra` lands right after the
// condition's closing quote, so it must start with a comma, as in `, "channels": ["PRINT"]`. A
// second target in the same policy is written out by hand under another name, t2.
std::string Target(const std::string& condition, int severity = 1, const std::string& extra = "") {
  return R"({"name": "t", "severity": )" + std::to_string(severity) + R"(, "condition": ")" +
         condition + "\"" + extra + "}";
}

// `keywords` is the inside of the JSON array, so its entries bring their own quotes and commas;
// `options` must start with a comma, because it follows the closing bracket.
std::string Keyword(const std::string& name, const std::string& keywords,
                    const std::string& options = "") {
  return R"({"name": ")" + name + R"(", "type": "keyword", "keywords": [)" + keywords + "]" +
         options + "}";
}

// The rule is named di whatever the identifier, and the conditions and expected strings of the
// identifier cases count on that name.
std::string Identifier(const std::string& name) {
  return R"({"name": "di", "type": "data_identifier", "identifiers": [")" + name + R"("]})";
}

// Just enough of a PDF to be recognised by its content, with a header, one object and an end mark
// but no pages. The high bytes are not valid UTF-8, so this content fits kFileImage but not the
// UTF-16 conversion.
const std::string kPdf =
    "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< >>\n%%EOF\n";

// Offsets and lengths count in units of the input's own encoding. In UTF-8 the two characters
// before 机密 take six bytes, as does the keyword, giving 6+6; in UTF-16 "ab机密" gives 2+2. Text from
// a file is counted after its byte order mark: "secret" in "the secret" is at 4, not 7. With a
// channel object first, a text is content node 2. For files the node shows where the decision
// fell: a file-type rule alone settles it at node 2, while size and keyword cases report node 3.
std::vector<Case> Cases() {
  // Two one-word rules shared by the negation, combination and severity cases; where a third is
  // needed, c is added to them.
  const std::string ab = Keyword("a", "\"alpha\"") + "," + Keyword("b", "\"beta\"");
  // Matches are listed by keyword, then by position: with "alpha" before "beta" in the rule, "beta
  // alpha" gives 5+5 and then 0+4, and the two together reach a min_count of 2. Failing
  // identifiers differ from valid ones in as little as possible: 4111 1111 1111 1111 has the Luhn
  // sum 30, and a last digit of 2 makes it 31, no multiple of 10. When both targets hit,
  // severities 2 and 5 give 5; if t2 misses, the result falls back to 2 and b stays out of the
  // summary.
  return {
      {"keyword_ignores_case_by_default", Policy(Keyword("kw", "\"secret\""), Target("kw")),
       Input::kUtf8Text, "Top SECRET file", "PRINT", "", "node=2 sev=1 kw[4+6]"},
      {"keyword_case_sensitive",
       Policy(Keyword("kw", "\"secret\"", R"(, "case_sensitive": true)"), Target("kw")),
       Input::kUtf8Text, "Top SECRET file", "PRINT", "", "none"},
      {"keyword_case_sensitive_exact",
       Policy(Keyword("kw", "\"SECRET\"", R"(, "case_sensitive": true)"), Target("kw")),
       Input::kUtf8Text, "secret SECRET", "PRINT", "", "node=2 sev=1 kw[7+6]"},
      {"keyword_whole_word",
       Policy(Keyword("kw", "\"cat\"", R"(, "whole_word": true)"), Target("kw")), Input::kUtf8Text,
       "concatenate cat cats", "PRINT", "", "node=2 sev=1 kw[12+3]"},
      {"keyword_substring_without_whole_word", Policy(Keyword("kw", "\"cat\""), Target("kw")),
       Input::kUtf8Text, "concatenate cat", "PRINT", "", "node=2 sev=1 kw[3+3,12+3]"},
      {"keyword_below_min_count",
       Policy(Keyword("kw", "\"alpha\"", R"(, "min_count": 2)"), Target("kw")), Input::kUtf8Text,
       "alpha beta", "PRINT", "", "none"},
      {"keyword_at_min_count",
       Policy(Keyword("kw", "\"alpha\"", R"(, "min_count": 2)"), Target("kw")), Input::kUtf8Text,
       "alpha beta alpha", "PRINT", "", "node=2 sev=1 kw[0+5,11+5]"},
      {"keyword_count_spans_items",
       Policy(Keyword("kw", "\"alpha\", \"beta\"", R"(, "min_count": 2)"), Target("kw")),
       Input::kUtf8Text, "beta alpha", "PRINT", "", "node=2 sev=1 kw[5+5,0+4]"},
      {"keyword_chinese_bytes", Policy(Keyword("kw", "\"机密\""), Target("kw")), Input::kUtf8Text,
       "文件机密内容", "PRINT", "", "node=2 sev=1 kw[6+6]"},
      {"keyword_utf16_units", Policy(Keyword("kw", "\"secret\""), Target("kw")), Input::kUtf16Text,
       "机密 secret", "PRINT", "", "node=2 sev=1 kw[3+6]"},
      {"keyword_utf16_chinese_units", Policy(Keyword("kw", "\"机密\""), Target("kw")),
       Input::kUtf16Text, "ab机密", "PRINT", "", "node=2 sev=1 kw[2+2]"},
      {"regex_count_reached",
       Policy(R"({"name": "rx", "type": "regex", "patterns": ["PRJ-\\d{4}"], "min_count": 2})",
              Target("rx")),
       Input::kUtf8Text, "PRJ-1234 and PRJ-5678", "PRINT", "", "node=2 sev=1 rx[0+8,13+8]"},
      {"regex_count_missed",
       Policy(R"({"name": "rx", "type": "regex", "patterns": ["PRJ-\\d{4}"], "min_count": 2})",
              Target("rx")),
       Input::kUtf8Text, "PRJ-1234 and PRJ-56", "PRINT", "", "none"},
      {"regex_case_sensitive_by_default",
       Policy(R"({"name": "rx", "type": "regex", "patterns": ["PRJ-\\d{4}"]})", Target("rx")),
       Input::kUtf8Text, "prj-1234", "PRINT", "", "none"},
      {"regex_case_insensitive_option",
       Policy(
           R"({"name": "rx", "type": "regex", "patterns": ["PRJ-\\d{4}"], "case_sensitive": false})",
           Target("rx")),
       Input::kUtf8Text, "prj-1234", "PRINT", "", "node=2 sev=1 rx[0+8]"},
      {"card_number_valid", Policy(Identifier("credit_card"), Target("di")), Input::kUtf8Text,
       "card 4111 1111 1111 1111 ok", "PRINT", "", "node=2 sev=1 di[5+19]"},
      {"card_number_bad_luhn", Policy(Identifier("credit_card"), Target("di")), Input::kUtf8Text,
       "card 4111 1111 1111 1112 ok", "PRINT", "", "none"},
      {"resident_id_valid", Policy(Identifier("cn_resident_id"), Target("di")), Input::kUtf8Text,
       "id 11010519491231002X.", "PRINT", "", "node=2 sev=1 di[3+18]"},
      {"resident_id_bad_check_digit", Policy(Identifier("cn_resident_id"), Target("di")),
       Input::kUtf8Text, "id 110105194912310021.", "PRINT", "", "none"},
      {"mobile_phone_valid", Policy(Identifier("cn_mobile_phone"), Target("di")), Input::kUtf8Text,
       "call 13812345678 now", "PRINT", "", "node=2 sev=1 di[5+11]"},
      {"mobile_phone_bad_prefix", Policy(Identifier("cn_mobile_phone"), Target("di")),
       Input::kUtf8Text, "call 12812345678 now", "PRINT", "", "none"},
      {"email_valid", Policy(Identifier("email"), Target("di")), Input::kUtf8Text,
       "mail alice@example.com.", "PRINT", "", "node=2 sev=1 di[5+17]"},
      {"email_without_domain", Policy(Identifier("email"), Target("di")), Input::kUtf8Text,
       "mail alice@example", "PRINT", "", "none"},
      {"iban_valid", Policy(Identifier("iban"), Target("di")), Input::kUtf8Text,
       "IBAN DE89370400440532013000 end", "PRINT", "", "node=2 sev=1 di[5+22]"},
      {"iban_bad_checksum", Policy(Identifier("iban"), Target("di")), Input::kUtf8Text,
       "IBAN DE89370400440532013001 end", "PRINT", "", "none"},
      {"negation_holds", Policy(ab, Target("a & !b")), Input::kUtf8Text, "alpha only", "PRINT", "",
       "node=2 sev=1 a[0+5]"},
      {"negation_fails", Policy(ab, Target("a & !b")), Input::kUtf8Text, "alpha and beta", "PRINT",
       "", "none"},
      {"negated_group", Policy(ab + "," + Keyword("c", "\"gamma\""), Target("!(a | b) & c")),
       Input::kUtf8Text, "gamma", "PRINT", "", "node=2 sev=1 c[0+5]"},
      {"named_combination",
       Policy(ab + "," + Keyword("c", "\"gamma\""), Target("pair & !c"),
              R"({"name": "pair", "expression": "a | b"})"),
       Input::kUtf8Text, "beta", "PRINT", "", "node=2 sev=1 b[0+4]"},
      {"named_combination_negated_member",
       Policy(ab + "," + Keyword("c", "\"gamma\""), Target("pair & !c"),
              R"({"name": "pair", "expression": "a | b"})"),
       Input::kUtf8Text, "beta gamma", "PRINT", "", "none"},
      {"channel_matches",
       Policy(Keyword("kw", "\"secret\""), Target("kw", 1, R"(, "channels": ["PRINT"])")),
       Input::kUtf8Text, "secret", "print", "", "node=2 sev=1 kw[0+6]"},
      {"channel_differs",
       Policy(Keyword("kw", "\"secret\""), Target("kw", 1, R"(, "channels": ["PRINT"])")),
       Input::kUtf8Text, "secret", "CDROM", "", "none"},
      {"channel_missing",
       Policy(Keyword("kw", "\"secret\""), Target("kw", 1, R"(, "channels": ["PRINT"])")),
       Input::kUtf8Text, "secret", "", "", "none"},
      {"process_matches",
       Policy(Keyword("kw", "\"secret\""),
              Target("kw", 1, R"(, "channels": ["IM"], "processes": ["qq.exe"])")),
       Input::kUtf8Text, "secret", "IM", "QQ.exe", "node=2 sev=1 kw[0+6]"},
      {"process_differs",
       Policy(Keyword("kw", "\"secret\""),
              Target("kw", 1, R"(, "channels": ["IM"], "processes": ["qq.exe"])")),
       Input::kUtf8Text, "secret", "IM", "wechat.exe", "none"},
      {"channel_only_target", Policy("", R"({"name": "t", "severity": 4, "channels": ["PRINT"]})"),
       Input::kUtf8Text, "anything", "PRINT", "", "node=2 sev=4"},
      {"highest_severity_wins",
       Policy(ab, Target("a", 2) + R"(, {"name": "t2", "severity": 5, "condition": "b"})"),
       Input::kUtf8Text, "alpha beta", "PRINT", "", "node=2 sev=5 a[0+5] b[6+4]"},
      {"severity_of_the_one_hit",
       Policy(ab, Target("a", 2) + R"(, {"name": "t2", "severity": 5, "condition": "b"})"),
       Input::kUtf8Text, "alpha", "PRINT", "", "node=2 sev=2 a[0+5]"},
      {"rules_of_a_missed_target_stay_out",
       Policy(ab, Target("a", 2) + R"(, {"name": "t2", "severity": 5, "condition": "a & b"})"),
       Input::kUtf8Text, "alpha", "PRINT", "", "node=2 sev=2 a[0+5]"},
      {"file_size_in_range",
       Policy(R"({"name": "fs", "type": "file_size", "min_bytes": 10, "max_bytes": 100})",
              Target("fs")),
       Input::kFileImage, std::string(50, 'x'), "PRINT", "", "node=3 sev=1 fs[]"},
      {"file_size_out_of_range",
       Policy(R"({"name": "fs", "type": "file_size", "min_bytes": 10, "max_bytes": 100})",
              Target("fs")),
       Input::kFileImage, std::string(200, 'x'), "PRINT", "", "none"},
      {"file_type_pdf",
       Policy(R"({"name": "ft", "type": "file_type", "file_types": ["pdf"]})", Target("ft")),
       Input::kFileImage, kPdf, "PRINT", "", "node=2 sev=1 ft[]"},
      {"file_type_pdf_on_text",
       Policy(R"({"name": "ft", "type": "file_type", "file_types": ["pdf"]})", Target("ft")),
       Input::kFileImage, "plain words only\n", "PRINT", "", "none"},
      {"file_type_text_and_keyword",
       Policy(R"({"name": "ft", "type": "file_type", "file_types": ["text/*"]},)" +
                  Keyword("kw", "\"secret\""),
              Target("ft & kw")),
       Input::kFileImage, "the secret plan\n", "PRINT", "", "node=3 sev=1 ft[] kw[4+6]"},
      {"file_type_or_keyword_decided_by_type",
       Policy(R"({"name": "ft", "type": "file_type", "file_types": ["pdf"]},)" +
                  Keyword("kw", "\"secret\""),
              Target("ft | kw")),
       Input::kFileImage, kPdf, "PRINT", "", "node=2 sev=1 ft[]"},
      {"keyword_in_file_text", Policy(Keyword("kw", "\"secret\""), Target("kw")), Input::kFileImage,
       "\xEF\xBB\xBFthe secret\n", "PRINT", "", "node=3 sev=1 kw[4+6]"},
      {"unregistered_fingerprint_never_hits",
       Policy(R"({"name": "fp", "type": "file_fingerprint", "fingerprints": ["contract"]})",
              Target("fp")),
       Input::kUtf8Text, "contract", "PRINT", "", "none"},
      {"semantic_feature_below_threshold_negated",
       Policy(
           R"({"name": "fp", "type": "semantic_feature", "features": [{"name": "f", "threshold": 5,
                  "terms": [{"text": "secret", "weight": 2}]}]},)" +
               Keyword("kw", "\"secret\""),
           Target("kw & !fp")),
       Input::kUtf8Text, "secret", "PRINT", "", "node=2 sev=1 kw[0+6]"},
  };
}

// How RunCase sets up the scan-after hook; it is also the parameter of the test, so the whole
// table runs once per value.
enum class HookMode { kNone, kStandard, kDefaultLike };

// Like the policy store's default hook: alternate continuation when the last channel node failed
// or the first file-type rule hit, standard otherwise.
int DefaultLikeHook(int node, vndlp::policyengine::CVnPolicyBuilder* builder,
                    CVnExtractorTree& extractors,
                    vndlp::contentextractor::CVnContentExtractor* extractor, int level,
                    CVnContentTree& content, CVnResultTrees& trees, int index, int& matched,
                    CVnBase*& object, vndlp::contentextractor::CVnContentExtractor*& childExtractor,
                    void* user) {
  // RunCase registers the engine as its own user pointer, so the cast holds only for hooks
  // installed that way.
  auto* engine = static_cast<CVnDLP*>(user);
  const auto& policyTree = builder->GetPolicyTree();
  // `index` picks the result tree this call is about; the states read below and the continuation
  // both use that one tree.
  auto& tree = trees[static_cast<size_t>(index)];
  // Shared by the early exit and the last line. It captures by reference, so that `matched`,
  // `object` and `childExtractor` are written through to the caller.
  auto standard = [&] {
    return engine->ScanAfterStandard(node, policyTree, extractors, extractor, level, content, tree,
                                     matched, object, childExtractor);
  };
  // A root in state 3 takes the standard continuation at once, whatever the channel and file-type
  // nodes say.
  if (tree[0]->GetState() == 3) return standard();
  // The flags are needed because 0 is both the starting value and the state of a failed condition.
  // Without channelSeen, a policy with no channel node would look like one whose channel did not
  // match.
  bool channelSeen = false, typeSeen = false;
  int channelState = 0, typeState = 0;
  // The policy tree and the result tree are walked with the same index, so node i of one must
  // describe node i of the other.
  for (size_t i = 0; i < policyTree.Size(); ++i) {
    const auto* variable = policyTree[static_cast<int64_t>(i)];
    // Channel nodes are found by name, so a rule or target with "channel" in its name would count
    // as one too. A later match overwrites an earlier one.
    if (variable->GetName().find("channel") != std::string::npos) {
      channelSeen = true;
      channelState = tree[static_cast<int64_t>(i)]->GetState();
    }
    const auto* rule = dynamic_cast<const vndlp::policyengine::CVnRule*>(variable);
    // The walk ends at the first rule of type 8, so a channel node placed after it has no say.
    if (rule != nullptr && rule->GetRuleType() == 8) {
      typeSeen = true;
      typeState = tree[static_cast<int64_t>(i)]->GetState();
      break;
    }
  }
  // In channel_differs the channel node stays at 0 and leads to the alternate path. In
  // file_type_pdf the type rule is at 1 and does the same, while plain text under the same policy
  // leaves it at 0, which does not. The table expects the same summary whichever way is taken.
  if ((channelSeen && channelState == 0) || (typeSeen && typeState == 1)) {
    // Only -1 is passed on from the alternate continuation; any other answer is turned into 13.
    // The standard path returns its own answer unchanged.
    return engine->ScanAfterAlternate(node, policyTree, extractors, extractor, level, content, tree,
                                      matched, object, childExtractor) == -1
               ? -1
               : 13;
  }
  return standard();
}

// Does nothing but forward its arguments, with the policy tree taken from the builder and the
// result tree chosen by `index`. A difference from the run without a hook would therefore come
// from the hook mechanism itself, not from a decision made here.
int StandardHook(int node, vndlp::policyengine::CVnPolicyBuilder* builder,
                 CVnExtractorTree& extractors,
                 vndlp::contentextractor::CVnContentExtractor* extractor, int level,
                 CVnContentTree& content, CVnResultTrees& trees, int index, int& matched,
                 CVnBase*& object, vndlp::contentextractor::CVnContentExtractor*& childExtractor,
                 void* user) {
  return static_cast<CVnDLP*>(user)->ScanAfterStandard(
      node, builder->GetPolicyTree(), extractors, extractor, level, content,
      trees[static_cast<size_t>(index)], matched, object, childExtractor);
}

// Runs one case from policy text to summary. Failures come back as text too, so the comparison in
// the test shows the reason instead of a bare mismatch. The engine is new for each call, which
// keeps hooks and scan state of one case out of the next.
std::string RunCase(const Case& c, HookMode mode) {
  CVnDLP engine(c.policy, "", false);
  if (!engine.IsValid()) return "policy error: " + engine.GetError();
  // The engine is passed as user data because both hooks call its continuations. The hook has to
  // be in place before the scan; for kNone neither line applies.
  if (mode == HookMode::kStandard) engine.SetScanAfter(StandardHook, &engine);
  if (mode == HookMode::kDefaultLike) engine.SetScanAfter(DefaultLikeHook, &engine);
  CVnChannelProperty channel;
  channel.SetChannelName(c.channel);
  channel.SetProcessName(c.process);
  // A copy that may be replaced by the UTF-16 form. It lives to the end of the function, so the
  // pointers given to the objects below stay valid during the scan.
  std::string bytes = c.content;
  if (c.input == Input::kUtf16Text) {
    std::u16string units;
    // The checked utf8cpp conversion throws on malformed input, so content for kUtf16Text must be
    // well-formed UTF-8.
    utf8::utf8to16(c.content.begin(), c.content.end(), std::back_inserter(units));
    // From here the size counts bytes, while the expected offsets stay in 16-bit units: "secret"
    // after "机密 " is at 3+6, not at 6+12.
    bytes = Utf16Le(units, false);
  }
  CVnProperty text(vndlp::common::kKindTextContent);
  text.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The label has to agree with the conversion above, or the same bytes would be read as different
  // characters.
  text.SetEncoding(c.input == Input::kUtf16Text ? "utf-16le" : "utf-8");
  text.SetContentType(1001, -1);
  CVnRootFile file;
  file.SetSourceKind(1);
  file.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The content is what SetData was given; the cases do not rely on a file being present at this
  // path.
  file.SetPath("/nonexistent/attachment.bin");
  // The order matters: the channel goes first, which makes the text or file content node 2, the
  // number the expected strings are written with.
  std::vector<CVnBase*> objects;
  if (!c.channel.empty()) objects.push_back(&channel);
  if (c.input == Input::kFileImage) {
    objects.push_back(&file);
  } else {
    objects.push_back(&text);
  }
  // Made from this engine's own policy builder, so that the result trees fit the policy being
  // scanned.
  CVnOutput output(engine.GetPolicyBuilder());
  if (ScanObjects(engine, objects, output) != 0) return "scan failed";
  // The node number in the summary holds only with a channel in front. Of the cases,
  // channel_missing alone has none and expects "none", so a hit there is returned under its own
  // label and cannot pass for an expected line.
  std::string summary = HitSummary(output);
  // Without a channel property the text is content node 1, not 2.
  if (c.channel.empty() && summary != "none") return "unexpected: " + summary;
  return summary;
}

// The parameter is the hook mode; the cases are not parameters but a loop inside the test.
class RuleMatchingTest : public ::testing::TestWithParam<HookMode> {};

// The expected string is the same for the three modes, which is how their agreement is checked.
// EXPECT lets the loop go on after a mismatch, and the case name in the message tells which row
// failed.
TEST_P(RuleMatchingTest, TableOfPoliciesAndInputs) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(RunCase(c, GetParam()), c.expected) << "case " << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Hooks, RuleMatchingTest,
                         ::testing::Values(HookMode::kNone, HookMode::kStandard,
                                           HookMode::kDefaultLike),
                         [](const ::testing::TestParamInfo<HookMode>& info) {
                           // GoogleTest wants these names unique and made of letters and digits. A
                           // further mode would fall into the last branch and clash with
                           // DefaultLikeHook, so it needs a branch of its own.
                           return info.param == HookMode::kNone ? std::string("NoHook")
                                  : info.param == HookMode::kStandard
                                      ? std::string("StandardHook")
                                      : std::string("DefaultLikeHook");
                         });

}  // namespace
}  // namespace enginetest
