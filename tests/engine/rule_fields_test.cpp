// Rules aimed at fields of the input: each object kind is one field (sender, to, cc, bcc, subject,
// body, files), a rule with "fields" matches only there, and what the engine extracts from a file
// belongs to the file's field. Also the compiler's checks of the member.
#include <gtest/gtest.h>

#include <set>

#include "engine_test_support.h"

namespace enginetest {
namespace {

using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnProperty;
using vndlp::common::CVnRootFile;
namespace common = vndlp::common;

// r_rival: a recipient domain; r_urgent: a subject word; r_payroll_file / r_payroll_text: the same
// word in attachments only / in the body only; r_secret: everywhere.
const std::string kPolicy = Policy(
    R"({"name": "r_rival", "type": "regex", "patterns": ["@rival\\.example\\b"], "fields": ["recipients"]},
       {"name": "r_urgent", "type": "keyword", "keywords": ["urgent"], "fields": ["subject"]},
       {"name": "r_payroll_file", "type": "keyword", "keywords": ["payroll"], "fields": ["attachments"]},
       {"name": "r_payroll_text", "type": "keyword", "keywords": ["payroll"], "fields": ["body", "subject"]},
       {"name": "r_from", "type": "data_identifier", "identifiers": ["email"], "fields": ["sender"]},
       {"name": "r_secret", "type": "keyword", "keywords": ["secret"]})",
    R"({"name": "t_rival", "severity": 4, "channels": ["OUTLOOK"], "condition": "r_rival"},
       {"name": "t_urgent", "severity": 1, "channels": ["OUTLOOK"], "condition": "r_urgent"},
       {"name": "t_payroll_file", "severity": 2, "channels": ["OUTLOOK"], "condition": "r_payroll_file"},
       {"name": "t_payroll_text", "severity": 2, "channels": ["OUTLOOK"], "condition": "r_payroll_text"},
       {"name": "t_from", "severity": 1, "channels": ["OUTLOOK"], "condition": "r_from"},
       {"name": "t_secret", "severity": 3, "channels": ["OUTLOOK"], "condition": "r_secret"})");

// The names of the rules that hit in any tree of the output.
std::set<std::string> RulesHit(const CVnOutput& output) {
  // A set, because the same rule may hit in several trees and the comparison with the expected
  // names should depend on neither order nor repeats.
  std::set<std::string> names;
  const auto& policyNodes = output.GetPolicyTree().GetNodeList();
  for (const auto& tree : output.GetResultTrees()) {
    for (const auto& node : tree.GetNodeList()) {
      // Only state 1 counts as a hit; a node without a value is skipped before its state is read.
      if (node.m_value == nullptr || node.m_value->GetState() != 1) continue;
      // Nodes holding another kind of result are dropped here, so a target that hit cannot slip in
      // among the rule names.
      if (dynamic_cast<const CVnRuleResult*>(node.m_value) == nullptr) continue;
      // A result node carries an index into the policy tree's node list rather than a name. The
      // lookup therefore relies on the output having been built from the policy builder of the
      // engine that did the scan.
      names.insert(policyNodes[node.m_iIndex].m_value->GetName());
    }
  }
  return names;
}

// Each case puts one text into one field and compares the full set of hits, so a rule that fires
// in the wrong field fails the case just as a silent one does. The body "urgent payroll" must give
// r_payroll_text alone: r_urgent looks at the subject and r_payroll_file at attachments, though
// both words are there.
TEST(RuleFieldsTest, RulesMatchOnlyInTheFieldsTheyAreAimedAt) {
  CVnDLP engine(kPolicy, "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  constexpr uint32_t kFile = 0;  // a root file with the text as its content
  struct Case {
    const char* name;
    uint32_t kind;
    std::string text;
    std::set<std::string> hits;
  } cases[] = {
      {"to", common::kKindMailRecipients, "x@partner.example;y@rival.example", {"r_rival"}},
      {"cc", common::kKindMailCopyRecipients, "y@rival.example", {"r_rival"}},
      {"bcc", common::kKindMailBlindCopyRecipients, "y@rival.example", {"r_rival"}},
      {"sender is no recipient", common::kKindMailSender, "boss@rival.example", {"r_from"}},
      {"body is no recipient", common::kKindTextContent, "write to y@rival.example", {}},
      {"subject", common::kKindMailSubject, "urgent: payroll", {"r_urgent", "r_payroll_text"}},
      {"body", common::kKindTextContent, "urgent payroll", {"r_payroll_text"}},
      {"attachment", kFile, "urgent payroll, y@rival.example", {"r_payroll_file"}},
      {"unaimed rule, every field", common::kKindMailSender, "secret", {"r_secret"}},
      {"unaimed rule in a file", kFile, "a secret", {"r_secret"}},
  };
  for (const auto& c : cases) {
    CVnChannelProperty channel;
    channel.SetChannelName("OUTLOOK");
    // Both the property and the file are built on each pass, but only one is scanned. For kFile
    // the property still needs a real kind, so it takes the text one.
    CVnProperty text(c.kind == kFile ? common::kKindTextContent : c.kind);
    // The bytes belong to the case table, which outlives the scan.
    text.SetData(c.text.data(), uint32_t(c.text.size()));
    text.SetEncoding("utf-8");
    CVnRootFile file;
    file.SetSourceKind(common::kSourceData);
    file.SetData(c.text.data(), uint32_t(c.text.size()));
    file.SetPath("/mail/attachment.txt");
    CVnOutput output(engine.GetPolicyBuilder());
    // The cast gives the conditional its type, CVnBase*, to which &text then converts.
    CVnBase* object = c.kind == kFile ? static_cast<CVnBase*>(&file) : &text;
    // The targets are all limited to OUTLOOK, so the channel object has to go in with the field
    // for a hit to be possible.
    ASSERT_EQ(ScanObjects(engine, {&channel, object}, output), 0) << c.name;
    EXPECT_EQ(RulesHit(output), c.hits) << c.name;
  }
}

// The whole error text is compared, including the path to the faulty member. A misspelt name is
// refused, not ignored, and a file_size rule reports "fields" as an unknown member, since that
// rule type does not have it.
TEST(RuleFieldsTest, TheFieldsMemberIsChecked) {
  struct Case {
    const char* name;
    std::string rule;
    const char* error;  // empty: compiles
  } cases[] = {
      {"known names",
       R"({"name": "r", "type": "keyword", "keywords": ["a"], "fields": ["to", "cc", "files"]})",
       ""},
      {"unknown name",
       R"({"name": "r", "type": "keyword", "keywords": ["a"], "fields": ["recipient"]})",
       "rules[0].fields[0]: unknown field \"recipient\" (known: sender, to, cc, bcc, recipients, subject, body, attachments, files)"},
      {"empty list", R"({"name": "r", "type": "regex", "patterns": ["a"], "fields": []})",
       "rules[0].fields: must not be empty"},
      {"not a list", R"({"name": "r", "type": "keyword", "keywords": ["a"], "fields": "body"})",
       "rules[0].fields: must be an array of strings"},
      {"file rules have no fields",
       R"({"name": "r", "type": "file_size", "min_bytes": 1, "fields": ["body"]})",
       "rules[0]: unknown member \"fields\""},
  };
  for (const auto& c : cases) {
    // The rest of the policy is kept valid and the target refers to the rule by the name r, so an
    // error can come only from the rule under test.
    CVnDLP engine(Policy(c.rule, R"({"name": "t", "severity": 1, "condition": "r"})"), "", false);
    if (*c.error == '\0') {
      EXPECT_TRUE(engine.IsValid()) << c.name << ": " << engine.GetError();
    } else {
      EXPECT_FALSE(engine.IsValid()) << c.name;
      // A policy that fails for another reason is caught here, as IsValid alone would not tell the
      // two apart.
      EXPECT_EQ(engine.GetError(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace enginetest
