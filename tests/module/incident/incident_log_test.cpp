// The incident log of a scan (scan form) and of released files (file-list form): the record's
// fields, their order, types and bytes, built from real engine outputs and the framework's values.
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "incident/DebugCopy.h"
#include "incident/EdlpLog.h"
#include "tests/module/incident/IncidentFields.h"
#include "tests/module/incident/IncidentWorld.h"

namespace cg::testing {
namespace {

// Checks the JSON incident record that CEdlpLog::PackageLog builds, in its two forms: from a
// scan's result trees, or from a plain list of files. A test first publishes the settings
// (fragment limit and severity table), then runs a Scan under a small policy, passes its output to
// PackageLog and reads fields back through Field. Settings and the agent configuration outlive a
// single test, so a test must publish what it relies on before it builds a record. The environment
// is registered here during static initialisation, before the tests run, and googletest takes
// ownership of it, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kWorld =
    ::testing::AddGlobalTestEnvironment(new IncidentEnvironment);

const char kHigh[] = "\xE9\xAB\x98";  // 高

// Severity 3 is the level the severity tables below are matched against: {kHigh, 3, 80} has an
// entry for it, {kHigh, 2, 50} does not. The target names only the PRINT channel.
const char* kSecretPolicy = R"({"version": 1,
  "rules": [{"name": "r_secret", "type": "keyword", "keywords": ["secret"]}],
  "targets": [{"name": "t_secret", "severity": 3, "channels": ["PRINT"], "condition": "r_secret"}]})";

// Keys are the policy's rule names and values the display names that land in matchrule_name. A
// rule given twice keeps the last name, as the entry is assigned through operator[].
NameMap Names(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  NameMap map;
  for (const auto& [rule, name] : pairs) map[rule] = _NameMapping{"content", name};
  return map;
}

// Items keep the order of the arguments, which matters because OptFlag walks the list: {2, 1}
// gives 1, while {3, 2} gives 3.
std::list<_DlpActionItem> Chosen(std::initializer_list<int> types) {
  std::list<_DlpActionItem> actions;
  for (int type : types) {
    _DlpActionItem item;
    item.iChosen = 1;
    item.iActionType = type;
    actions.push_back(item);
  }
  return actions;
}

// EXPECT is used because an ASSERT cannot stand in a function that returns a value. A parse
// failure is therefore only reported with the text, and the failed document still goes back to the
// caller.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

// The field names of a record, in order.
std::vector<std::string> FieldNames(const std::string& record) {
  // Needs a record whose root is an object with a "fields" array of objects that each have a
  // string "name"; rapidjson asserts on any other shape. An empty record, which PackageLog can
  // return, must not be passed.
  rapidjson::Document doc = Parse(record);
  std::vector<std::string> names;
  for (const auto& f : doc["fields"].GetArray()) names.push_back(f["name"].GetString());
  return names;
}

// The value member of field `name` as compact JSON, or "<absent>".
std::string Field(const std::string& record, const std::string& name) {
  // The result is JSON text, so a string value keeps its quotes. Fields such as file_names and
  // details are strings that themselves contain JSON, so their inner quotes come back escaped, and
  // the literals in the expectations carry one more level for C++: an empty details list is
  // written "\"[]\"".
  return cg::testing::FieldJson(Parse(record), name);
}

// All values go in as text; the record turns some into numbers, such as channel_id "1" into the
// integer 1 and dest_port "9100" into 9100 inside dest_ext. CHANNEL_NAME and the "NO FILE"
// source_file leave no trace in the expected record, whose source_ext is "{}".
RequestMap PrintRequest() {
  return RequestMap{{"CHANNEL_NAME", ""},         {"channel_id", "1"},
                    {"channelitem_id", "11"},     {"dest_ip", "10.1.2.3"},
                    {"event_time", "1700000000"}, {"process_name", "winword.exe"},
                    {"dest_file", "memo"},        {"printing_machine", "HP"},
                    {"dest_port", "9100"},        {"source_file", "NO FILE"}};
}

TEST(IncidentLog, AScanFormRecordIsByteForByteThePrettyWritersText) {
  // The first argument is the fragment limit; the second is the severity table, each row holding
  // name, level and weight. Level 3 in this table yields the name and the weight 80 in the record.
  PublishSettings(10, {{kHigh, 3, 80}}, 1);
  Scan scan(kSecretPolicy);
  scan.Text("This secret plan").Run();
  CEdlpLog log;
  // Code -1 leaves the opt_flag to the chosen actions, here 3. The name map turns r_secret into
  // "Secret docs" for matchrule_name, while matchrule_contents still shows the keyword itself.
  std::string record = log.PackageLog(scan.Output(), PrintRequest(), Chosen({3}),
                                      Names({{"r_secret", "Secret docs"}}), -1, "");
  // The literal fixes field order, four-space indentation and the pairing of value_type with its
  // member: 0 single_string, 2 single_integer, 10 single_int64, 5 value_string, 11 value_int64.
  // Nested JSON differs in style: dest_ext is pretty-printed inside its string, while details and
  // the entries of matchrule_contents are compact. A change to any of these breaks the test.
  const std::string expected = R"({
    "fields": [
        {
            "name": "event_id",
            "value_type": 0,
            "single_string": "@EVENT_ID@"
        },
        {
            "name": "create_time",
            "value_type": 10,
            "single_int64": @CREATE_TIME@
        },
        {
            "name": "asset_oid",
            "value_type": 10,
            "single_int64": 42
        },
        {
            "name": "asset_id",
            "value_type": 10,
            "single_int64": -1
        },
        {
            "name": "client_id",
            "value_type": 0,
            "single_string": "client-7"
        },
        {
            "name": "login_account",
            "value_type": 0,
            "single_string": "张三"
        },
        {
            "name": "channel_id",
            "value_type": 2,
            "single_integer": 1
        },
        {
            "name": "channelitem_id",
            "value_type": 2,
            "single_integer": 11
        },
        {
            "name": "dest_ip",
            "value_type": 0,
            "single_string": "10.1.2.3"
        },
        {
            "name": "event_time",
            "value_type": 10,
            "single_int64": 1700000000
        },
        {
            "name": "process_name",
            "value_type": 0,
            "single_string": "winword.exe"
        },
        {
            "name": "source_ext",
            "value_type": 0,
            "single_string": "{}"
        },
        {
            "name": "dest_ext",
            "value_type": 0,
            "single_string": "{\n    \"dest_file\": \"memo\",\n    \"dest_port\": 9100,\n    \"printing_machine\": \"HP\"\n}"
        },
        {
            "name": "opt_flag",
            "value_type": 2,
            "single_integer": 3
        },
        {
            "name": "severity",
            "value_type": 2,
            "single_integer": 3
        },
        {
            "name": "severity_name",
            "value_type": 0,
            "single_string": "高"
        },
        {
            "name": "severity_weight",
            "value_type": 2,
            "single_integer": 80
        },
        {
            "name": "file_postions",
            "value_type": 5,
            "value_string": []
        },
        {
            "name": "file_names",
            "value_type": 0,
            "single_string": "[]"
        },
        {
            "name": "file_md5s",
            "value_type": 0,
            "single_string": "[]"
        },
        {
            "name": "file_sizes",
            "value_type": 11,
            "value_int64": []
        },
        {
            "name": "hit_number",
            "value_type": 2,
            "single_integer": 1
        },
        {
            "name": "matchrule_name",
            "value_type": 5,
            "value_string": [
                "Secret docs"
            ]
        },
        {
            "name": "matchrule_number",
            "value_type": 11,
            "value_int64": [
                1
            ]
        },
        {
            "name": "matchrule_contents",
            "value_type": 5,
            "value_string": [
                "{\"rule_name\":\"secret\",\"type\":\"KEYWORD\"}"
            ]
        },
        {
            "name": "permit_reason",
            "value_type": 0,
            "single_string": ""
        },
        {
            "name": "details",
            "value_type": 0,
            "single_string": "[[\"This \",\"secret\",\" plan\"]]"
        },
        {
            "name": "cachet_count",
            "value_type": 2,
            "single_integer": 0
        },
        {
            "name": "cachet",
            "value_type": 5,
            "value_string": []
        },
        {
            "name": "file_download_urls",
            "value_type": 5,
            "value_string": []
        },
        {
            "name": "is_plus",
            "value_type": 2,
            "single_integer": 1
        }
    ]
})";
  // The comparison runs on Stable's text, in which event_id and create_time appear as the marks
  // @EVENT_ID@ and @CREATE_TIME@; the raw record would never equal a fixed literal.
  EXPECT_EQ(Stable(record), expected);
}

// A caller that did not know the size of the file it sent (a dispatched file) gets the size the
// file system gives, not the unknown size's marker.
TEST(IncidentLog, ARootFileOfUnknownSizeIsRecordedWithItsRealSize) {
  // A severity row for level 3 is published although only file_sizes is checked, so the record is
  // built under the same settings as its neighbours.
  PublishSettings(10, {{kHigh, 3, 80}});
  const std::string content = "a secret figure";
  const std::string path = Root().Write("docs/dispatched.txt", content);
  Scan scan(kSecretPolicy);
  // kSizeUnknown goes in as the size of the file. The record must show 15, the length of "a secret
  // figure", so the marker may not be copied through.
  scan.File(path, vndlp::common::kSizeUnknown).Run();
  CEdlpLog log;
  std::string record =
      log.PackageLog(scan.Output(), {}, Chosen({3}), Names({{"r_secret", "S"}}), -1, "");
  EXPECT_EQ(Field(record, "file_sizes"), "[" + std::to_string(content.size()) + "]");
}

// Separates what is kept per file from what is kept per tree. Position, name, digest, size and
// download URL appear once for the repeated path, while hit_number and details cover both trees.
TEST(IncidentLog, ARootFileIsRecordedOnceWithItsNameDigestAndSize) {
  PublishSettings(10, {{kHigh, 3, 80}});
  const std::string content = "the secret of the plan is secret";
  const std::string path = Root().Write("docs/plan.txt", content);
  Scan scan(kSecretPolicy);
  // The same document twice: two hit trees, one file.
  scan.File(path, uint32_t(content.size())).File(path, uint32_t(content.size())).Run();
  CEdlpLog log;
  std::string record =
      log.PackageLog(scan.Output(), {}, Chosen({3}), Names({{"r_secret", "S"}}), -1, "");
  EXPECT_EQ(Field(record, "file_postions"), "[\"" + path + "\"]");
  // file_names and file_md5s are pretty-printed arrays stored as one string, hence the escaped
  // line breaks; file_postions and file_sizes are real JSON arrays.
  EXPECT_EQ(Field(record, "file_names"), "\"[\\n    \\\"plan.txt\\\"\\n]\"");
  EXPECT_EQ(Field(record, "file_md5s"),
            "\"[\\n    \\\"" + Md5OfBuffer(content.data(), content.size()) + "\\\"\\n]\"");
  EXPECT_EQ(Field(record, "file_sizes"), "[" + std::to_string(content.size()) + "]");
  // One "-1" per recorded file, so the list has the same length as file_postions.
  EXPECT_EQ(Field(record, "file_download_urls"), "[\"-1\"]");
  EXPECT_EQ(Field(record, "hit_number"), "4");  // two matches in each tree
  EXPECT_EQ(Field(record, "matchrule_contents"),
            "[\"{\\\"rule_name\\\":\\\"secret\\\",\\\"type\\\":\\\"KEYWORD\\\"}\"]");
  // Each tree gives one list in which context and match alternate, starting and ending with
  // context. Both matches in this text make five pieces, and the last is empty because the text
  // ends with "secret". Matches thus sit at the odd indexes, and the empty pieces must stay for
  // that to hold.
  EXPECT_EQ(Field(record, "details"),
            "\"[[\\\"the \\\",\\\"secret\\\",\\\" of the plan is \\\",\\\"secret\\\",\\\"\\\"],"
            "[\\\"the \\\",\\\"secret\\\",\\\" of the plan is \\\",\\\"secret\\\",\\\"\\\"]]\"");
}

// The limit of 5 is spent across the keywords of the rule in order: alpha takes 3, leaving 2 for
// beta, which occurs 4 times. Counts, hit_number and context texts must agree on the cut.
TEST(IncidentLog, TheFragmentLimitCutsTheMatchRecordsInPlace) {
  PublishSettings(5, {});
  Scan scan(R"({"version": 1,
    "rules": [{"name": "r_multi", "type": "keyword", "keywords": ["alpha", "beta"]}],
    "targets": [{"name": "t", "severity": 1, "channels": ["PRINT"], "condition": "r_multi"}]})");
  scan.Text("alpha alpha alpha beta beta beta beta").Run();
  CEdlpLog log;
  std::string record =
      log.PackageLog(scan.Output(), {}, Chosen({1}), Names({{"r_multi", "Multi"}}), -1, "");
  EXPECT_EQ(Field(record, "matchrule_number"), "[5]");  // 3 + 2
  EXPECT_EQ(Field(record, "hit_number"), "5");
  // Tree 0 belongs to the channel property and tree 1 to the scanned text. The records are read
  // from the scan's own output after PackageLog, because the cut is made there and not in a copy;
  // packaging the same output again would start from the reduced counts.
  const auto& tree = scan.Output().GetResultTrees()[1];
  auto* result = dynamic_cast<vndlp::policyengine::CVnRuleResult*>(
      tree.GetNodeList()[size_t(scan.RuleIndex("r_multi"))].m_value);
  // Fatal checks guard the lines below: a null result or a missing record would otherwise be
  // dereferenced.
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetMatchRecords().size(), 2u);
  EXPECT_EQ(result->GetMatchRecords()[0].m_uCount, 3u);
  EXPECT_EQ(result->GetMatchRecords()[1].m_uCount, 2u);  // cut from 4
  // Five positions make the context texts: the last two "beta" are not among them.
  EXPECT_EQ(Field(record, "details"),
            "\"[[\\\"\\\",\\\"alpha\\\",\\\" \\\",\\\"alpha\\\",\\\" \\\",\\\"alpha\\\",\\\" \\\","
            "\\\"beta\\\",\\\" \\\",\\\"beta\\\",\\\" beta beta\\\"]]\"");

  // With no fragments nothing is collected, and the rule still counts (with 0).
  PublishSettings(0, {});
  // A new Scan gives an output whose counts have not been cut by the earlier PackageLog call. The
  // limit of 0 was published before it runs.
  Scan again(R"({"version": 1,
    "rules": [{"name": "r_multi", "type": "keyword", "keywords": ["alpha", "beta"]}],
    "targets": [{"name": "t", "severity": 1, "channels": ["PRINT"], "condition": "r_multi"}]})");
  again.Text("alpha beta").Run();
  record =
      CEdlpLog().PackageLog(again.Output(), {}, Chosen({1}), Names({{"r_multi", "Multi"}}), -1, "");
  EXPECT_EQ(Field(record, "matchrule_name"), "[\"Multi\"]");
  EXPECT_EQ(Field(record, "matchrule_number"), "[0]");
  EXPECT_EQ(Field(record, "details"), "\"[]\"");
}

// Compared with the full record of the first test, four fields are absent: opt_flag, severity,
// severity_name and severity_weight. The list fields stay and are empty, so a reader can rely on
// them.
TEST(IncidentLog, ARecordWithoutHitsKeepsItsBaseFieldsAndEmptyLists) {
  PublishSettings(10, {{kHigh, 3, 80}});
  Scan scan(kSecretPolicy);
  scan.Text("nothing to see").Run();
  std::string record = CEdlpLog().PackageLog(scan.Output(), PrintRequest(), {}, {}, -1, "");
  // No actions are passed here and nothing is hit, so the missing opt_flag is shown for both
  // conditions together, not for either alone.
  const std::vector<std::string> expected = {
      "event_id",           "create_time",   "asset_oid",      "asset_id",       "client_id",
      "login_account",      "channel_id",    "channelitem_id", "dest_ip",        "event_time",
      "process_name",       "source_ext",    "dest_ext",       "file_postions",  "file_names",
      "file_md5s",          "file_sizes",    "hit_number",     "matchrule_name", "matchrule_number",
      "matchrule_contents", "permit_reason", "details",        "cachet_count",   "cachet",
      "file_download_urls", "is_plus"};
  EXPECT_EQ(FieldNames(record), expected);
  EXPECT_EQ(Field(record, "hit_number"), "0");
  EXPECT_EQ(Field(record, "file_download_urls"), "[]");

  // An output without result trees is no record at all.
  vndlp::wrapper::CVnOutput empty(nullptr);
  // Set up before the call, since the line it is asked for is logged during PackageLog.
  LogLines lines;
  // The result is an empty string, not an empty JSON object, so a caller has to test for it before
  // parsing.
  EXPECT_EQ(CEdlpLog().PackageLog(empty, {}, {}, {}, -1, ""), "");
  EXPECT_TRUE(lines.Has("35 CEdlpLog::PackageLog result_trees Size Is Null \n"));
}

// A positive code overrides the actions. Otherwise the walk takes chosen items in order: a later
// item replaces 2, as {2, 3} gives 3 and {2, 1} gives 1, while 3 ends the walk, as {3, 2} stays 3.
// With nothing chosen the result is 1.
TEST(IncidentLog, TheOptFlagIsTheActionCodeOrTheChosenActions) {
  struct Case {
    const char* name;
    std::list<_DlpActionItem> actions;
    int32_t code;
    int32_t expected;
  };
  // The item has type 3 but is not chosen. The expected 1 differs from 3, so the case fails if
  // iChosen is ignored.
  std::list<_DlpActionItem> unchosen = Chosen({3});
  unchosen.front().iChosen = 0;
  const std::vector<Case> cases = {
      {"code 5 wins", Chosen({3}), 5, 5},          {"types 2 then 3", Chosen({2, 3}), -1, 3},
      {"3 stops the walk", Chosen({3, 2}), -1, 3}, {"2 then 1", Chosen({2, 1}), -1, 1},
      {"nothing chosen", unchosen, -1, 1},         {"code 0 is not a code", Chosen({6}), 0, 6},
  };
  // OptFlag is called without an object, a scan or settings; it depends on its two arguments
  // alone. The case name in the message tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(CEdlpLog::OptFlag(c.actions, c.code), c.expected) << c.name;

  PublishSettings(10, {});
  Scan scan(kSecretPolicy);
  scan.Text("secret").Run();
  // Repeats the precedence through the whole path: the actions alone would give 3, the code makes
  // it 5.
  std::string record = CEdlpLog().PackageLog(scan.Output(), {}, Chosen({2, 3}), {}, 5, "");
  EXPECT_EQ(Field(record, "opt_flag"), "5");
}

// The record and the getter treat an unknown level differently: the record holds an empty name and
// weight -1, while GetSeverityName returns the text 未定义. Code that shows the getter's result
// cannot use an empty string as the sign of a missing level.
TEST(IncidentLog, ASeverityTheTableLacksHasNoNameAndWeightMinusOne) {
  PublishSettings(10, {{kHigh, 2, 50}});
  Scan scan(kSecretPolicy);  // severity 3
  scan.Text("secret").Run();
  LogLines lines;
  std::string record = CEdlpLog().PackageLog(scan.Output(), {}, Chosen({3}), {}, -1, "");
  EXPECT_EQ(Field(record, "severity"), "3");
  EXPECT_EQ(Field(record, "severity_name"), "\"\"");
  EXPECT_EQ(Field(record, "severity_weight"), "-1");
  EXPECT_TRUE(lines.Has("35 CEdlpLog::GetSeverity  Error "));
  // The getter returns code page 936 bytes, unlike the record, which holds UTF-8. Comparing with
  // the UTF-8 literal directly would fail.
  EXPECT_EQ(CEdlpLog().GetSeverityName(scan.Output()),
            Utf8ToCp936("\xE6\x9C\xAA\xE5\xAE\x9A\xE4\xB9\x89"));

  // Level 3 is the second row now, so the name must be found by level and not by position. The
  // same scan output is reused, which shows that the table is read when the getter is called.
  PublishSettings(10, {{"low", 1, 10}, {kHigh, 3, 80}});
  EXPECT_EQ(CEdlpLog().GetSeverityName(scan.Output()), Utf8ToCp936(kHigh));
}

// Covers how the agent configuration turns into login_account and asset_oid. The two are
// independent: a bad asset_oid still leaves "bob" as the account, and unusable user_infos do not
// spoil an asset_oid of -12.
TEST(IncidentLog, BaseFieldsFollowTheFrameworkValuesAndTheRequest) {
  PublishSettings(0, {});
  struct Case {
    const char* name;
    std::string master;
    std::string account;
    std::string assetOid;
  };
  // Rows without asset_oid, or with one that is not a number, expect -1. No row sets asset_id,
  // which is why the loop expects -1 for it throughout.
  const std::vector<Case> cases = {
      {"no user_infos", "asset_oid = 7\n", "", "7"},
      {"empty user_infos", "user_infos =\nasset_oid = -12\n", "", "-12"},
      {"user_infos not JSON", "user_infos = alice\n", "", "-1"},
      {"user_name not a text", "user_infos = {\"user_name\": 5}\n", "", "-1"},
      {"asset_oid not a number", "asset_oid = none\nuser_infos = {\"user_name\":\"bob\"}\n", "bob",
       "-1"},
  };
  for (const Case& c : cases) {
    // Written before the CEdlpLog is created and used, so each pass reads its own row's values.
    WriteAgentConf("[master]\n" + c.master);
    CEdlpLog log;
    rapidjson::StringBuffer buffer;
    LogWriter writer(buffer);
    writer.SetIndent(' ', 4);
    // GetBaseInfoJson writes only the field objects. The caller must have opened the "fields"
    // array and must close it and the outer object afterwards, or the text does not parse.
    writer.StartObject();
    writer.Key("fields");
    writer.StartArray();
    // The request keys are renamed on the way: sourceapp_account becomes app_account in source_ext
    // and destapp_nickname becomes app_nickname in dest_ext, while from_email keeps its name.
    log.GetBaseInfoJson(writer, {{"dest_ip", "1.2.3.4"},
                                 {"sourceapp_account", "me"},
                                 {"from_email", "a@b.c"},
                                 {"destapp_nickname", "you"}});
    writer.EndArray();
    writer.EndObject();
    std::string record = buffer.GetString();
    EXPECT_EQ(Field(record, "login_account"), "\"" + c.account + "\"") << c.name;
    EXPECT_EQ(Field(record, "asset_oid"), c.assetOid) << c.name;
    EXPECT_EQ(Field(record, "asset_id"), "-1") << c.name;
    // Without "dest_port" the destination lacks it; the source maps the app account.
    EXPECT_EQ(
        Field(record, "source_ext"),
        "\"{\\n    \\\"app_account\\\": \\\"me\\\",\\n    \\\"from_email\\\": \\\"a@b.c\\\"\\n}\"")
        << c.name;
    EXPECT_EQ(Field(record, "dest_ext"), "\"{\\n    \\\"app_nickname\\\": \\\"you\\\"\\n}\"")
        << c.name;
  }
  // The loop leaves the last row's configuration behind, which has no client_id. Writing the
  // master values back lets the lookup below find client-7, and later tests that expect these
  // values read them too.
  WriteAgentConf(kMasterValues);
  LogLines lines;
  EXPECT_EQ(CEdlpLog().GetKeyValueEx("client_id"), "client-7");
  EXPECT_TRUE(lines.Has("35 GetKeyValueEx success, key=client_id, value=client-7"));
  // A missing key gives an empty string, the same as a key set to nothing; only the logged line
  // tells that the key was not found.
  EXPECT_EQ(CEdlpLog().GetKeyValueEx("asset_id"), "");
  // The code is logged as a signed 32-bit number, so 0x80070490 appears as -2147023728.
  EXPECT_TRUE(lines.Has("35 GetKeyValueEx failed, key= asset_id, code=" +
                        std::to_string(int32_t(0x80070490u)) + ", msg=key not found"));
}

// Replaces the value of node `index` of result tree `tree`.
void SetResult(vndlp::wrapper::CVnOutput& output, size_t tree, int index,
               vndlp::policyengine::CVnResult* result) {
  // Only the address is stored, so the result object must stay alive until PackageLog has read the
  // output. The caller keeps ownership.
  output.GetResultTrees()[tree].GetNodeList()[size_t(index)].m_value = result;
}

// The four kinds of rule are joined with "|", so one matching rule is enough for a hit. Their node
// positions are looked up by name with RuleIndex and never written as fixed numbers.
const char* kFeaturePolicy = R"({"version": 1,
  "rules": [
    {"name": "r_sem", "type": "semantic_feature", "features": [{"name": "contract terms",
     "threshold": 1, "terms": [{"text": "termsofcontract", "weight": 1}]}]},
    {"name": "r_fp", "type": "file_fingerprint", "fingerprints": ["fp-contract"]},
    {"name": "r_type", "type": "file_type", "file_types": ["text"]},
    {"name": "r_kw", "type": "keyword", "keywords": ["secret"]}
  ],
  "targets": [{"name": "t", "severity": 2, "channels": ["PRINT"],
               "condition": "r_sem | r_fp | r_type | r_kw"}]})";

// Puts each item in a group of its own. Type 5 is used with the semantic result and type 3 with
// the fingerprint result, and the record names them SEMANTIC_FEATURE and FILE_FINGERPRINT.
vndlp::policyengine::CVnJob Job(int type, std::vector<std::string> items) {
  vndlp::policyengine::CVnJob job;
  job.m_iRuleType = type;
  for (auto& item : items) job.m_vGroups.push_back({{item}, 1});
  return job;
}

// The scan supplies only the trees; its text hits nothing. Hits are then placed by hand, which
// allows a combination that this text does not produce: a fingerprint match in a tree without
// data.
TEST(IncidentLog, SemanticTextsStopAtTheLimitAndFingerprintsNeedADataNode) {
  PublishSettings(5, {});
  Scan scan(kFeaturePolicy);
  scan.Text("no match here").Run();
  auto& output = scan.Output();
  ASSERT_EQ(output.GetResultTrees().size(), 2u);  // the channel property, the text
  // Goes into node 0 of both trees as the target's true result, with severity 2, next to the
  // rule's own result in its node. The tree is presented as a hit by the two together.
  vndlp::policyengine::CVnTargetResult hit(vndlp::policyengine::VSR_TRUE, 2);
  vndlp::policyengine::CVnSemanticResult semantic;
  semantic.SetJobs({Job(5, {"contract terms"})});
  // Seven texts against a limit of 5: the record must keep "text 1" to "text 5", and the count for
  // Contracts is 5, not 7.
  for (int i = 1; i <= 7; ++i) semantic.GetSemanticData().push_back({"text " + std::to_string(i)});
  vndlp::policyengine::CVnFingerprintResult fingerprint;
  fingerprint.SetJobs({Job(3, {"fp-contract"})});
  fingerprint.SetMatches({{{0, 2}}});
  // The text's tree: a semantic hit.
  SetResult(output, 1, 0, &hit);
  SetResult(output, 1, scan.RuleIndex("r_sem"), &semantic);
  // The channel property's tree: a fingerprint hit on a node that holds no data.
  SetResult(output, 0, 0, &hit);
  SetResult(output, 0, scan.RuleIndex("r_fp"), &fingerprint);
  LogLines lines;
  std::string record = CEdlpLog().PackageLog(
      output, {}, Chosen({1}), Names({{"r_sem", "Contracts"}, {"r_fp", "Prints"}}), -1, "");
  // A single list is expected: the fingerprint in the other tree adds no details, not even an
  // empty list.
  EXPECT_EQ(Field(record, "details"),
            "\"[[\\\"text 1\\\",\\\"text 2\\\",\\\"text 3\\\",\\\"text 4\\\",\\\"text 5\\\"]]\"");
  // The fingerprint's names are listed; it is not counted.
  EXPECT_EQ(Field(record, "matchrule_name"), "[\"Contracts\"]");
  EXPECT_EQ(Field(record, "matchrule_number"), "[5]");
  EXPECT_EQ(
      Field(record, "matchrule_contents"),
      "[\"{\\\"rule_name\\\":\\\"fp-contract\\\",\\\"type\\\":\\\"FILE_FINGERPRINT\\\"}\","
      "\"{\\\"rule_name\\\":\\\"contract terms\\\",\\\"type\\\":\\\"SEMANTIC_FEATURE\\\"}\"]");
  // The node without data is skipped with this line in the log, and the rest of the record is
  // still built.
  EXPECT_TRUE(lines.Has("35 CEdlpLog::PackageLog FingerPrintResult data is null "));
}

TEST(IncidentLog, FileTypeHitsAndRepeatedItemsAreListedOnce) {
  PublishSettings(10, {});
  const std::string one = Root().Write("a.txt", "a secret text\n");
  const std::string two = Root().Write("b.txt", "another secret text\n");
  Scan scan(kFeaturePolicy);
  // The sizes are the exact byte lengths, line break included: 14 for the first file and 20 for
  // the second. The third input is plain text and has no path.
  scan.File(one, 14).File(two, 20).Text("secret again").Run();
  std::string record =
      CEdlpLog().PackageLog(scan.Output(), {}, Chosen({1}),
                            Names({{"r_type", "Text files"}, {"r_kw", "Secrets"}}), -1, "");
  // Names come out alphabetically here and the numbers follow the same order, so the two lists
  // must be read index by index. Secrets adds one hit from each of the three inputs; Text files
  // stands at 1 although two text files were scanned.
  EXPECT_EQ(Field(record, "matchrule_name"), "[\"Secrets\",\"Text files\"]");
  EXPECT_EQ(Field(record, "matchrule_number"), "[3,1]");
  // This list has an order of its own, with the file type entry first, so its indexes do not match
  // those of matchrule_name. The keyword found three times is listed once.
  EXPECT_EQ(Field(record, "matchrule_contents"),
            "[\"{\\\"rule_name\\\":\\\"文件类型\\\",\\\"type\\\":\\\"FILE_TYPE\\\"}\","
            "\"{\\\"rule_name\\\":\\\"secret\\\",\\\"type\\\":\\\"KEYWORD\\\"}\"]");
  // Two entries for two files; the plain text adds none.
  EXPECT_EQ(Field(record, "file_download_urls"), "[\"-1\",\"-1\"]");
}

// The hit is not dropped when no display name is known. The empty name keeps its place in the
// list, so matchrule_name and matchrule_number stay equal in length.
TEST(IncidentLog, ARuleTheNameMapLacksIsCountedUnderTheEmptyName) {
  PublishSettings(10, {});
  Scan scan(kSecretPolicy);
  scan.Text("secret").Run();
  std::string record = CEdlpLog().PackageLog(scan.Output(), {}, Chosen({3}), {}, -1, "");
  EXPECT_EQ(Field(record, "matchrule_name"), "[\"\"]");
  EXPECT_EQ(Field(record, "matchrule_number"), "[1]");
}

TEST(IncidentLog, Utf16TextGivesUtf8Snippets) {
  PublishSettings(10, {});
  Scan scan(kSecretPolicy);
  std::u16string text = u"\u673A\u5BC6 secret \u6587\u4EF6";
  std::string bytes;
  // Writes the low byte first, as "utf-16le" requires: U+673A becomes 3A 67. No byte order mark is
  // added, so the encoding is told to the scan by name.
  for (char16_t c : text) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  scan.Text(bytes, "utf-16le").Run();
  std::string record = CEdlpLog().PackageLog(scan.Output(), {}, Chosen({3}), {}, -1, "");
  // The Chinese context and the ASCII match must both come back as UTF-8, with the cuts falling
  // between whole characters.
  EXPECT_EQ(
      Field(record, "details"),
      "\"[[\\\"\xE6\x9C\xBA\xE5\xAF\x86 \\\",\\\"secret\\\",\\\" \xE6\x96\x87\xE4\xBB\xB6\\\"]]\"");
}

TEST(IncidentLog, AMatchInEncodedContentSaysHowItWasRead) {
  PublishSettings(10, {});
  Scan scan(kSecretPolicy);
  // "the secret plan" in base64: the context texts show the encoded bytes that carry "secret".
  scan.Text("memo dGhlIHNlY3JldCBwbGFu end").Run();
  std::string record = CEdlpLog().PackageLog(scan.Output(), {}, Chosen({3}), {}, -1, "");
  // Base64 carries three bytes in four characters, so the match widens to whole groups:
  // "IHNlY3JldCBw" decodes to " secret p", the smallest run of groups that contains "secret". The
  // second list names the decoding, so a reader can tell why the snippet does not show the
  // keyword.
  EXPECT_EQ(Field(record, "details"),
            "\"[[\\\"memo dGhl\\\",\\\"IHNlY3JldCBw\\\",\\\"bGFu end\\\"],"
            "[\\\"found after decoding: base64\\\"]]\"");
}

// This form needs no result trees and no actions: severity is 0 and opt_flag is 1. It still looks
// up the name and weight in the severity table, which therefore has a row for level 0 here.
TEST(IncidentLog, TheFileListFormRecordsEachFileWithoutAScan) {
  PublishSettings(0, {{"\xE6\x97\xA0", 0, 5}, {kHigh, 3, 80}});
  const std::string big = Root().Write("big/report.bin", "xyz");
  const std::string image = "abc";
  // The three entries cover a file on disk, content held in memory and a path with no file behind
  // it. The in-memory entry points into `image`, which must outlive the PackageLog call.
  std::list<_LogFileEntry> files = {
      {big, nullptr, 0},
      {"", reinterpret_cast<const uint8_t*>(image.data()), uint32_t(image.size())},
      {Root().Sub("big/missing.bin"), nullptr, 0}};
  LogLines lines;
  CEdlpLog log;
  std::string record = log.PackageLog(
      {{"process_name", "lpr"}, {"event_time", "5"}}, files,
      "\xE5\xA4\xA7\xE6\x96\x87\xE4\xBB\xB6\xE8\x87\xAA\xE5\x8A\xA8\xE6\x94\xBE\xE8\xA1\x8C");
  // The order is the record's own: event_time precedes process_name although the request lists
  // them the other way round. Request fields that were not given, such as channel_id, are left
  // out, and the hit, rule and details fields do not belong to this form.
  const std::vector<std::string> expected = {
      "event_id",      "create_time",   "asset_oid",       "asset_id",   "client_id",
      "login_account", "event_time",    "process_name",    "source_ext", "dest_ext",
      "file_postions", "file_names",    "file_md5s",       "file_sizes", "permit_reason",
      "severity",      "severity_name", "severity_weight", "opt_flag",   "file_download_urls"};
  EXPECT_EQ(FieldNames(record), expected);
  EXPECT_EQ(Field(record, "file_postions"),
            "[\"" + big + "\",\"\",\"" + Root().Sub("big/missing.bin") + "\"]");
  // Digests follow the order of the files: "xyz" read from disk, "abc" from memory, and for the
  // missing file the MD5 of empty input. A missing file thus still has an entry and keeps the
  // lists aligned.
  EXPECT_EQ(
      Field(record, "file_md5s"),
      "\"[\\n    \\\"d16fb36f0911f878998c136191af705e\\\",\\n    "
      "\\\"900150983cd24fb0d6963f7d28e17f72\\\",\\n    \\\"d41d8cd98f00b204e9800998ecf8427e\\\"\\n]\"");
  EXPECT_EQ(Field(record, "file_names"),
            "\"[\\n    \\\"report.bin\\\",\\n    \\\"\\\",\\n    \\\"missing.bin\\\"\\n]\"");
  // The disk entry was passed with size 0 and is recorded with its real 3 bytes; the missing file
  // stays at 0.
  EXPECT_EQ(Field(record, "file_sizes"), "[3,3,0]");
  EXPECT_EQ(Field(record, "permit_reason"), "\"大文件自动放行\"");
  EXPECT_EQ(Field(record, "severity"), "0");
  EXPECT_EQ(Field(record, "severity_name"), "\"无\"");
  EXPECT_EQ(Field(record, "severity_weight"), "5");
  EXPECT_EQ(Field(record, "opt_flag"), "1");
  EXPECT_EQ(Field(record, "file_download_urls"), "[\"-1\",\"-1\",\"-1\"]");
  EXPECT_TRUE(lines.Has("35 CEdlpLog::PackageLog Log Fragments Is 0 : Not Get Log Detail "));
  EXPECT_TRUE(lines.Has("35 CEdlpLog::PackageLog Log Json =  " + record));

  PublishSettings(0, {{kHigh, 3, 80}});
  // The table has no row for level 0 now, so the name is empty and the weight -1. An empty file
  // list still gives a full record, unlike a scan output without trees.
  record = CEdlpLog().PackageLog({}, {}, "");
  EXPECT_EQ(Field(record, "severity_name"), "\"\"");
  EXPECT_EQ(Field(record, "severity_weight"), "-1");
  EXPECT_EQ(Field(record, "file_download_urls"), "[]");
}

TEST(IncidentLog, TheDebugCopyIsWrittenOnlyIntoAnExistingFolderAndNeverThroughALink) {
  namespace fs = std::filesystem;
  PublishSettings(0, {});
  const std::string folder = DebugCopyFolder();
  // Clears what an earlier run may have left; otherwise the check that PackageLog does not create
  // the folder itself could fail for the wrong reason.
  fs::remove_all(folder);
  std::string record = CEdlpLog().PackageLog({}, {}, "first");
  EXPECT_FALSE(fs::exists(folder));

  // The existing folder is what switches the copy on; no setting changes between the two calls.
  fs::create_directories(folder);
  record = CEdlpLog().PackageLog({}, {}, "second");
  EXPECT_EQ(ReadFile(folder + "/Log.json"), record);
  struct stat st {};
  ASSERT_EQ(stat((folder + "/Log.json").c_str(), &st), 0);
  // The mask keeps the permission bits only. The copy must be readable and writable by its owner
  // alone, since it holds the whole record.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link in place of the copy is left alone, and so is what it points to.
  const std::string victim = Root().Write("victim.txt", "untouched");
  // The copy has to go first, because create_symlink fails if the name is taken.
  fs::remove(folder + "/Log.json");
  fs::create_symlink(victim, folder + "/Log.json");
  CEdlpLog().PackageLog({}, {}, "third");
  // Both ends are checked: the target keeps its content, and the link is neither replaced by a
  // regular file nor removed.
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_TRUE(fs::is_symlink(folder + "/Log.json"));
  // A folder that is a link is not used either.
  fs::remove_all(folder);
  // The target folder is created so that the link leads to a usable place; a missing Log.json then
  // shows that the link was refused and not that it led nowhere.
  fs::create_directories(Root().Sub("elsewhere"));
  fs::create_symlink(Root().Sub("elsewhere"), folder);
  CEdlpLog().PackageLog({}, {}, "fourth");
  EXPECT_FALSE(fs::exists(Root().Sub("elsewhere/Log.json")));
  // Removes the link and not the folder behind it, so later tests start without a debug folder and
  // write no copies.
  fs::remove(folder);
}

}  // namespace
}  // namespace cg::testing
