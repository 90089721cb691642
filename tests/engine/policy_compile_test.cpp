// Compiling policies: the policy tree a good policy gives, and the message a broken one gives. A
// policy that does not compile leaves an engine that refuses to scan (-1), never one that passes
// everything.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "engine_test_support.h"

namespace enginetest {
namespace {

using vndlp::policyengine::CVnChannelCondition;
using vndlp::policyengine::CVnDependentVariable;
using vndlp::policyengine::CVnRule;
using vndlp::policyengine::CVnTarget;

// Builds a CVnDLP engine from policy text and inspects what compilation left behind. Broken
// policies go through one table that checks the error message, the empty tree and the refused
// scan. Good ones are checked by flattening the policy tree into lines of text, by reading back a
// target's normalised expression, and by compiling the sample files under docs/examples. The
// constructor does not report failure itself, so the tests ask IsValid first and take the reason
// from GetError.
struct BrokenCase {
  const char* name;
  std::string policy;
  std::string error;  // a part of the message
};

const std::string kRule = R"({"name": "a", "type": "keyword", "keywords": ["alpha"]})";
// The condition refers to the rule above by its name. Renaming only one of them would bring an
// unknown-name error into cases that are meant to fail for another reason.
const std::string kTarget = R"({"name": "t", "severity": 1, "condition": "a"})";

// The expected texts are fragments, so a case pins the place and the reason but not the whole
// wording. For a regex the matcher refuses, the fragment names rule "b" at index 1 and not the
// failing pattern, which is the second in that rule's list. In the cycle, c1 uses c2 and c2 uses
// !c1, so a negation on the way round does not make the reference acceptable.
std::vector<BrokenCase> BrokenCases() {
  return {
      {"not_json", "{\"rules\": [", "policy: not valid JSON"},
      {"not_an_object", "[]", "policy: must be a JSON object"},
      {"unknown_top_member", R"({"rule": [], "targets": [)" + kTarget + "]}",
       "unknown member \"rule\""},
      {"duplicate_member", R"({"targets": [], "targets": [)" + kTarget + "]}", "given twice"},
      {"wrong_version", R"({"version": 2, "targets": [)" + kTarget + "]}", "version: must be 1"},
      {"no_targets", R"({"rules": [)" + kRule + "]}", "targets: is missing"},
      {"empty_targets", Policy(kRule, ""), "targets: must be a non-empty array"},
      {"misspelt_rule_member",
       Policy(R"({"name": "a", "type": "keyword", "keyword": ["x"]})", kTarget),
       "rules[0]: unknown member \"keyword\""},
      {"unknown_rule_type", Policy(R"({"name": "a", "type": "words", "keywords": ["x"]})", kTarget),
       "rules[0].type: unknown rule type \"words\""},
      {"empty_keyword", Policy(R"({"name": "a", "type": "keyword", "keywords": [""]})", kTarget),
       "rules[0].keywords[0]: must not be empty"},
      {"no_keywords", Policy(R"({"name": "a", "type": "keyword", "keywords": []})", kTarget),
       "rules[0].keywords: must not be empty"},
      {"zero_min_count",
       Policy(R"({"name": "a", "type": "keyword", "keywords": ["x"], "min_count": 0})", kTarget),
       "rules[0].min_count"},
      {"name_used_twice", Policy(kRule + "," + kRule, kTarget),
       "rules[1].name: \"a\" is used twice"},
      {"reserved_word_in_name",
       Policy(R"({"name": "my_Channel", "type": "keyword", "keywords": ["x"]})", kTarget),
       "reserved for channel conditions"},
      {"bad_name_characters",
       Policy(R"({"name": "a b", "type": "keyword", "keywords": ["x"]})", kTarget),
       "rules[0].name: must be"},
      {"unknown_identifier",
       Policy(R"({"name": "a", "type": "data_identifier", "identifiers": ["passport"]})", kTarget),
       "unknown data identifier \"passport\""},
      {"unknown_file_type",
       Policy(R"({"name": "a", "type": "file_type", "file_types": ["cad"]})", kTarget),
       "\"cad\" is neither a known file type nor a MIME type"},
      {"size_range_reversed",
       Policy(R"({"name": "a", "type": "file_size", "min_bytes": 9, "max_bytes": 1})", kTarget),
       "min_bytes is above max_bytes"},
      {"size_without_bounds", Policy(R"({"name": "a", "type": "file_size"})", kTarget),
       "needs min_bytes"},
      {"regex_the_matcher_refuses",
       Policy(kRule + R"(, {"name": "b", "type": "regex", "patterns": ["ok", "(unclosed"]})",
              R"({"name": "t", "severity": 1, "condition": "a | b"})"),
       "rules[1] \"b\": "},
      {"missing_severity", Policy(kRule, R"({"name": "t", "condition": "a"})"),
       "targets[0].severity: is missing"},
      {"negative_severity", Policy(kRule, R"({"name": "t", "severity": -1, "condition": "a"})"),
       "targets[0].severity"},
      {"empty_target", Policy(kRule, R"({"name": "t", "severity": 1})"),
       "needs a condition, a channel list or both"},
      {"unknown_name_in_condition",
       Policy(kRule, R"({"name": "t", "severity": 1, "condition": "a & b"})"),
       "\"b\" is neither a rule nor a combination"},
      {"dangling_operator", Policy(kRule, R"({"name": "t", "severity": 1, "condition": "a &"})"),
       "expression ends where a name was expected"},
      {"unbalanced_parenthesis",
       Policy(kRule, R"({"name": "t", "severity": 1, "condition": "(a"})"), "missing ')'"},
      {"stray_character", Policy(kRule, R"({"name": "t", "severity": 1, "condition": "a ^ a"})"),
       "unexpected '^'"},
      {"nesting_too_deep",
       Policy(kRule, R"({"name": "t", "severity": 1, "condition": ")" + std::string(100, '(') +
                         "a" + std::string(100, ')') + "\"}"),
       "nested too deeply"},
      {"combination_cycle",
       Policy(kRule, R"({"name": "t", "severity": 1, "condition": "c1"})",
              R"({"name": "c1", "expression": "a & c2"}, {"name": "c2", "expression": "!c1"})"),
       "refers to itself"},
      {"channel_list_of_numbers", Policy(kRule, R"({"name": "t", "severity": 1, "channels": [1]})"),
       "targets[0].channels[0]: must be a string"},
  };
}

TEST(PolicyCompileTest, BrokenPoliciesAreReportedAndRefuseToScan) {
  for (const BrokenCase& c : BrokenCases()) {
    CVnDLP engine(c.policy, "", false);
    // These checks do not stop the loop, so one case with a changed message does not hide the
    // results of the cases after it.
    EXPECT_FALSE(engine.IsValid()) << c.name;
    EXPECT_NE(engine.GetError().find(c.error), std::string::npos)
        << c.name << ": message was \"" << engine.GetError() << "\"";
    // The builder can still be asked after a failed compile, but its tree must hold no nodes, not
    // even those of rules that were fine before the error was met.
    EXPECT_EQ(engine.GetPolicyBuilder()->GetPolicyTree().Size(), 0u) << c.name;
    // Nothing is added to the input, so the -1 below comes from the engine's state and not from
    // any content.
    CVnInput input(engine.GetPolicyBuilder(), false);
    CVnOutput output(engine.GetPolicyBuilder());
    EXPECT_EQ(engine.Scan(&input, &output), -1) << c.name;
  }
}

TEST(PolicyCompileTest, PolicyTreeShape) {
  // The delimiter "json" is needed because the condition ends in a parenthesis followed by a
  // quote, which would close a plain raw string. The doubled backslash is for JSON, and the regex
  // itself is \d{6}. Spaces in the expressions are deliberate, as the expected lines show them
  // removed.
  const std::string policy = R"json({
    "name": "corp",
    "rules": [
      {"name": "a", "type": "keyword", "keywords": ["alpha", "beta"], "user_data": "rule A"},
      {"name": "b", "type": "regex", "patterns": ["\\d{6}"]},
      {"name": "c", "type": "data_identifier", "identifiers": ["email"]},
      {"name": "unused", "type": "keyword", "keywords": ["zeta"]}
    ],
    "combinations": [{"name": "bc", "expression": " b |  ! c "}],
    "targets": [
      {"name": "t1", "severity": 3, "channels": ["PRINT"], "processes": ["word.exe"],
       "condition": "a & ( bc )", "user_data": "target one"},
      {"name": "t2", "severity": 1, "condition": "a | !a"}
    ]})json";
  CVnDLP engine(policy, "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  const auto& tree = engine.GetPolicyBuilder()->GetPolicyTree();
  std::vector<std::string> lines;
  for (const auto& node : tree.GetNodeList()) {
    // Every line starts with the node's own index, then "<" and its parent's index. The root has
    // no parent and shows -1.
    std::string line = std::to_string(node.m_iIndex) + "<" + std::to_string(node.m_iParent) + " " +
                       node.m_value->GetName();
    // The first cast that succeeds chooses the details to print. A node that is none of these four
    // types, such as the root "corp", gets only its indexes and name.
    if (const auto* target = dynamic_cast<const CVnTarget*>(node.m_value)) {
      line += " target sev=" + std::to_string(target->GetSeverityLevel()) +
              " expr=" + target->GetExpression();
    } else if (const auto* combination = dynamic_cast<const CVnDependentVariable*>(node.m_value)) {
      line += " expr=" + combination->GetExpression();
    } else if (const auto* rule = dynamic_cast<const CVnRule*>(node.m_value)) {
      line += " type=" + std::to_string(rule->GetRuleType());
    } else if (const auto* channel = dynamic_cast<const CVnChannelCondition*>(node.m_value)) {
      line += " channels=" + std::to_string(channel->GetChannels().size());
    }
    if (!node.m_value->GetUserData().empty()) line += " [" + node.m_value->GetUserData() + "]";
    lines.push_back(line);
  }
  // Nodes are listed parent first, with a whole subtree before the next sibling, so t1 fills 1 to
  // 6 and t2 starts at 7. The channel list becomes a node of its own, t1.channel, but is not part
  // of t1's expression. Operators get no nodes: !c is an ordinary leaf c, and the negation lives
  // only in the expression of bc. Repeated names share one leaf, as "a | !a" gives only node 8.
  // The rule named "unused" does not appear, since no target reaches it.
  const std::vector<std::string> expected = {
      "0<-1 corp",
      "1<0 t1 target sev=3 expr=a&bc [target one]",
      "2<1 t1.channel channels=1",
      "3<1 a type=0 [rule A]",
      "4<1 bc expr=b|!c",
      "5<4 b type=1",
      "6<4 c type=2",
      "7<0 t2 target sev=1 expr=a|!a",
      "8<7 a type=0 [rule A]",
  };
  EXPECT_EQ(lines, expected);
  // Children are held as indexes into the node list, not as a count or range. The root's are 1 and
  // 7 because t1's descendants take the numbers between.
  EXPECT_EQ(tree.GetNodeList()[0].m_vChildren, (std::vector<int>{1, 7}));
  EXPECT_EQ(tree.GetNodeList()[4].m_vChildren, (std::vector<int>{5, 6}));
  // One rule object behind both leaves of "a".
  EXPECT_EQ(tree[3], tree[8]);
}

TEST(PolicyCompileTest, ExpressionsAreShownInCompactForm) {
  // Besides spaces, only parentheses that change nothing are dropped: "((a))" becomes "a", while
  // "(a|b)&c" style groups stay because & binds tighter than |. Nothing is simplified logically,
  // so "!!a" keeps both signs.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" a & ( b | ! c ) ", "a&(b|!c)"},  {"!(a|b)&c", "!(a|b)&c"}, {"a | b & c", "a|b&c"},
      {"(a|b)&(c|!!a)", "(a|b)&(c|!!a)"}, {"((a))", "a"},           {"!(a&b)", "!(a&b)"},
  };
  for (const auto& [condition, compact] : cases) {
    // All three rules are declared for every case, though some conditions use only one, so each
    // name resolves. The condition is pasted into the JSON unescaped, which works as long as no
    // case contains a quote or a backslash.
    const std::string policy = Policy(
        R"({"name": "a", "type": "keyword", "keywords": ["x"]}, {"name": "b", "type": "keyword", "keywords": ["y"]},
           {"name": "c", "type": "keyword", "keywords": ["z"]})",
        R"({"name": "t", "severity": 1, "condition": ")" + condition + "\"}");
    CVnDLP engine(policy, "", false);
    // This has to stop the test, because a policy that fails to compile leaves an empty tree and
    // the index 1 used next would not exist.
    ASSERT_TRUE(engine.IsValid()) << condition << ": " << engine.GetError();
    const auto* target =
        dynamic_cast<const CVnTarget*>(engine.GetPolicyBuilder()->GetPolicyTree()[1]);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetExpression(), compact) << condition;
  }
}

// The content policy a sample file holds: the file itself, or the "json" member of a policy
// envelope (the document an administrator pushes with command 10001).
std::string ContentPolicyOf(const std::string& text) {
  rapidjson::Document doc;
  // The explicit length makes the parser read the whole file content and not stop at a zero byte.
  doc.Parse(text.c_str(), text.size());
  // Text that does not parse is handed back as it is, so that the engine reports the error with
  // its own message. The object check must come before FindMember, which RapidJSON allows only on
  // objects.
  if (doc.HasParseError() || !doc.IsObject()) return text;
  auto json = doc.FindMember("json");
  // An envelope needs both a "json" member that is a string and a "namemap" member; otherwise the
  // file counts as a plain policy. The end check comes first because the iterator must not be
  // dereferenced there.
  if (json == doc.MemberEnd() || !json->value.IsString() || !doc.HasMember("namemap")) return text;
  return std::string(json->value.GetString(), json->value.GetStringLength());
}

TEST(PolicyCompileTest, DocumentedSamplePoliciesCompile) {
  // The environment variable takes precedence over the directory fixed at build time, so a test
  // binary can run against a source tree in another place.
  const char* source = std::getenv("CG_SOURCE");
  if (source == nullptr) source = CG_SOURCE_DIR;
  size_t count = 0;
  size_t envelopes = 0;
  // The walk includes subdirectories and throws if docs/examples does not exist.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(source) / "docs/examples")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string policy = ContentPolicyOf(text);
    // ContentPolicyOf returns its argument unchanged for a plain policy, so a difference means
    // that an envelope was unwrapped.
    if (policy != text) ++envelopes;
    CVnDLP engine(policy, "", false);
    EXPECT_TRUE(engine.IsValid()) << entry.path() << ": " << engine.GetError();
    ++count;
  }
  // Without these minimums an empty or moved examples directory would let the loop pass without
  // compiling anything. Envelopes are included in the first count, so three files of which two are
  // envelopes are enough.
  EXPECT_GE(count, 3u);
  EXPECT_GE(envelopes, 2u);
}

}  // namespace
}  // namespace enginetest
