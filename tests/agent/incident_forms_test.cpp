// What leaves the machine for a SIEM: masking of matched values (a card number, an identity
// number, a keyword) in every form, the ECS document with every mapped field, CEF's header and
// escaping, and the RFC 5424 message around them.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <regex>
#include <string>

#include "IncidentFormats.h"
#include "Masking.h"

namespace cg::testing {
namespace {

using reportcourier::MaskMode;
using reportcourier::SinkFormat;

// Two of the three values that masking has to hide; the third, the keyword PROJECT-ORCHID, is
// written out inside the record. They have 16 and 18 characters, so four kept at each end leave 8
// and 10 stars.
const char kCard[] = "4111111111111111";
const char kIdentity[] = "11010519491231002X";

// A record with a card number, an identity number and a keyword among its matches.
std::string Record(int optFlag = 3) {
  // The leading std::string makes each + a string concatenation, which two literals alone do not
  // allow. The field details is JSON inside a JSON string: its odd elements are matches, the even
  // ones the text around them. Element 4 is such plain text and repeats the card number, and the
  // first rule's name is the keyword itself, so masking just the matched elements would still let
  // both values out.
  return std::string(R"({"fields":[)") +
         R"({"name":"event_id","value_type":0,"single_string":"5f0c2a7e9b8d4c31a2e6f0b1c9d8e7a6"},)" +
         R"({"name":"create_time","value_type":10,"single_int64":1766416553123000000},)" +
         R"({"name":"asset_oid","value_type":10,"single_int64":42},)" +
         R"({"name":"client_id","value_type":0,"single_string":"client-7"},)" +
         R"({"name":"login_account","value_type":0,"single_string":"张三"},)" +
         R"({"name":"channel_id","value_type":2,"single_integer":0},)" +
         R"({"name":"dest_ip","value_type":0,"single_string":"192.0.2.7"},)" +
         R"({"name":"process_name","value_type":0,"single_string":"soffice.bin"},)" +
         R"({"name":"source_ext","value_type":0,"single_string":"{\"from_email\": \"a@example.com\"}"},)" +
         R"({"name":"dest_ext","value_type":0,"single_string":"{\"dest_port\": 25, \"dest_url\": \"smtp://mx.example.com\", \"sendto_email\": \"b@example.com\"}"},)" +
         R"({"name":"opt_flag","value_type":2,"single_integer":)" + std::to_string(optFlag) + "}," +
         R"({"name":"severity","value_type":2,"single_integer":3},)" +
         R"({"name":"severity_name","value_type":0,"single_string":"高"},)" +
         R"({"name":"severity_weight","value_type":2,"single_integer":80},)" +
         R"({"name":"file_postions","value_type":5,"value_string":["/home/a/pay|roll.xlsx"]},)" +
         R"({"name":"file_names","value_type":0,"single_string":"[\"pay|roll.xlsx\"]"},)" +
         R"({"name":"file_md5s","value_type":0,"single_string":"[\"0123456789abcdef0123456789abcdef\"]"},)" +
         R"({"name":"file_sizes","value_type":11,"value_int64":[5120]},)" +
         R"({"name":"hit_number","value_type":2,"single_integer":3},)" +
         R"({"name":"matchrule_name","value_type":5,"value_string":["Payment data","Project=Orchid"]},)" +
         R"({"name":"matchrule_number","value_type":11,"value_int64":[2,1]},)" +
         R"({"name":"matchrule_contents","value_type":5,"value_string":["{\"rule_name\":\"PROJECT-ORCHID\",\"type\":\"KEYWORD\"}","{\"rule_name\":\"credit_card\",\"type\":\"DATA_IDENTIFIER\"}"]},)" +
         R"({"name":"permit_reason","value_type":0,"single_string":""},)" +
         R"({"name":"details","value_type":0,"single_string":"[[\"card \",\")" + kCard +
         R"(\",\" id \",\")" + kIdentity + R"(\",\" also )" + kCard +
         R"( for \",\"PROJECT-ORCHID\",\".\"]]"})" + "]}";
}

reportcourier::SpoolEntry Entry(const std::string& log) {
  // The entry's received time is a second later than the record's create_time, and its id differs
  // from the record's event_id, so the tests can tell which of them a format used.
  reportcourier::SpoolEntry entry;
  entry.id = "20261222T141553Z-0a3f2001c4e5f6a7";
  entry.logType = "data_leakage_prevent";
  entry.received = 1766416554;
  entry.source = "courier";
  entry.logText = log;
  return entry;
}

TEST(Masking, PartialKeepsAFewCharactersAtEachEnd) {
  struct Case {
    const char* name;
    const char* value;
    const char* masked;
  };
  // The part kept at each end grows with the length: 0 of 3 characters, 1 of 6, 3 of 14, and 4 of
  // both 16 and 18. The six Chinese characters are 18 bytes in UTF-8, and counting those could cut
  // a character apart.
  const Case cases[] = {
      {"card number", kCard, "4111********1111"},
      {"identity number", kIdentity, "1101**********002X"},
      {"keyword", "PROJECT-ORCHID", "PRO********HID"},
      {"short value", "abc", "***"},
      {"code points, not bytes", "机密文件内容", "机****容"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reportcourier::MaskPartially(c.value), c.masked) << c.name;
  }
}

TEST(Masking, MatchedValuesLeaveInNoFormUnmasked) {
  struct Case {
    const char* name;
    MaskMode mask;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Full masking writes the type of the match in brackets, and the absent 4111* makes sure that no
  // partly masked form is left either. The rule name credit_card is no matched value and stays.
  // With kNone the raw values must come through, which also proves that the record has something
  // to hide.
  const Case cases[] = {
      {"partial",
       MaskMode::kPartial,
       {"4111********1111", "1101**********002X", "PRO********HID", "credit_card"},
       {kCard, kIdentity, "PROJECT-ORCHID"}},
      {"full",
       MaskMode::kFull,
       {"[DATA_IDENTIFIER]", "[KEYWORD]", "credit_card"},
       {kCard, kIdentity, "PROJECT-ORCHID", "4111*"}},
      {"none", MaskMode::kNone, {kCard, kIdentity, "PROJECT-ORCHID"}, {"****"}},
  };
  const reportcourier::SpoolEntry entry = Entry(Record());
  for (const Case& c : cases) {
    for (SinkFormat format : {SinkFormat::kJson, SinkFormat::kEcs, SinkFormat::kCef}) {
      // FormatEntry gets the raw entry and masks it itself, while ToEcs and ToCef in the tests
      // below are handed the masked log as a second argument.
      const std::string text = reportcourier::FormatEntry(entry, format, c.mask);
      SCOPED_TRACE(std::string(c.name) + " " + reportcourier::FormatName(format) + ": " + text);
      // JSON forms escape nothing of these values, so they are found as they are.
      for (const std::string& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << s;
      for (const std::string& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << s;
      EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    }
  }
  // The rest of the record is left as it was.
  const std::string masked = reportcourier::MaskLog(Record(), MaskMode::kPartial);
  EXPECT_NE(masked.find("\"single_string\":\"client-7\""), std::string::npos);
  EXPECT_NE(masked.find("Project=Orchid"), std::string::npos);
  EXPECT_EQ(reportcourier::MaskLog("not json", MaskMode::kFull), "not json");
}

TEST(EcsDocument, EveryMappedFieldIsPresent) {
  const std::string text =
      reportcourier::ToEcs(Entry(Record()), reportcourier::MaskLog(Record(), MaskMode::kPartial));
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  ASSERT_FALSE(doc.HasParseError()) << text;
  struct Field {
    const char* pointer;
    std::string expected;  // "" : present, any value
  };
  // The spool entry's id becomes event/id, and the record's own event_id goes under channelguard.
  // The port and the recipient are taken out of dest_ext, which is JSON text inside a string. The
  // last two rows check that matched values come from the masked log, not from the raw entry
  // passed beside it.
  const Field fields[] = {
      {"/@timestamp", "2025-12-22T15:15:53.123Z"},
      {"/event/kind", "alert"},
      {"/event/category/0", "intrusion_detection"},
      {"/event/action", "block"},
      {"/event/id", "20261222T141553Z-0a3f2001c4e5f6a7"},
      {"/event/severity", "3"},
      {"/rule/name", "Payment data, Project=Orchid"},
      {"/user/name", "张三"},
      {"/host/name", ""},
      {"/host/id", "client-7"},
      {"/process/name", "soffice.bin"},
      {"/file/path", "/home/a/pay|roll.xlsx"},
      {"/file/name", "pay|roll.xlsx"},
      {"/file/hash/md5", "0123456789abcdef0123456789abcdef"},
      {"/file/size", "5120"},
      {"/destination/ip", "192.0.2.7"},
      {"/destination/port", "25"},
      {"/email/to/address/0", "b@example.com"},
      {"/channelguard/event_id", "5f0c2a7e9b8d4c31a2e6f0b1c9d8e7a6"},
      {"/channelguard/severity_name", "高"},
      {"/channelguard/asset_oid", "42"},
      {"/channelguard/rule_hits/1", "1"},
      {"/channelguard/rule_contents/0/rule_name", "PRO********HID"},
      {"/channelguard/details/0/1", "4111********1111"},
  };
  for (const Field& f : fields) {
    // Get answers null when a step of the path does not exist, so the assert has to come before v
    // is used.
    const rapidjson::Value* v = rapidjson::Pointer(f.pointer).Get(doc);
    ASSERT_NE(v, nullptr) << f.pointer << " in " << text;
    if (f.expected.empty()) continue;
    // Numbers are compared as text, so one table serves both kinds. A value of another kind
    // becomes ?, which equals no expected text and fails.
    const std::string got = v->IsString()  ? v->GetString()
                            : v->IsInt64() ? std::to_string(v->GetInt64())
                                           : "?";
    EXPECT_EQ(got, f.expected) << f.pointer;
  }
}

TEST(EcsDocument, TheActionFollowsTheDecision) {
  // Flags 4 and 6 share one action. Flag 3 is the default of Record, which is why the other tests
  // expect block.
  const std::pair<int, const char*> cases[] = {{3, "block"},        {4, "confirm-block"},
                                               {5, "confirm-pass"}, {6, "confirm-block"},
                                               {2, "warn"},         {1, "audit"}};
  for (const auto& [flag, action] : cases) {
    EXPECT_EQ(reportcourier::EventAction(Record(flag)), action) << "opt_flag " << flag;
  }
  // A record without opt_flag gets the same action as flag 1.
  EXPECT_EQ(reportcourier::EventAction("{}"), "audit");
}

TEST(CefLine, HeaderAndExtensionsAreEscaped) {
  const std::string line =
      reportcourier::ToCef(Entry(Record()), reportcourier::MaskLog(Record(), MaskMode::kFull));
  // Searching backwards from position 0 can match at the start alone, so the result 0 means that
  // the line begins with this header. The = stays as it is here, because a CEF header escapes the
  // pipe and the backslash.
  EXPECT_EQ(
      line.rfind("CEF:0|ChannelGuard|ChannelGuard|1.0|block|Payment data, Project=Orchid|8|", 0),
      0u)
      << line;
  // In extension values it is the other way round: = separates key and value and gets a backslash,
  // while the pipe in the file name stays. The leading space keeps a key from being found inside a
  // longer one. The first extension, rt, is create_time cut from nanoseconds to milliseconds.
  for (const char* part :
       {" act=block", " externalId=20261222T141553Z-0a3f2001c4e5f6a7", " suser=张三",
        " dst=192.0.2.7", " dpt=25", " fname=pay|roll.xlsx", " filePath=/home/a/pay|roll.xlsx",
        " fsize=5120", " fileHash=0123456789abcdef0123456789abcdef",
        " cs1=Payment data, Project\\=Orchid", "|rt=1766416553123 "}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
}

TEST(SyslogMessage, Rfc5424WithTheIncidentInItsStructuredData) {
  reportcourier::SpoolEntry entry = Entry(Record());
  // RFC 5424 separates header fields by spaces, so the space would end the message id early and
  // becomes an underscore. The bracket and the quote are printable characters, which the field
  // allows.
  entry.logType = "data leakage]\"prevent";  // not a token: made one
  const std::string message = reportcourier::SyslogMessage(entry, "{\"x\":1}", 13);
  std::smatch m;
  // The priority is facility times 8 plus severity: 13 * 8 + 4 = 108, with the 13 from the call.
  // Host name and process id vary between runs and are matched by pattern. The expression has to
  // cover the whole message, so nothing may follow the body.
  ASSERT_TRUE(std::regex_match(
      message, m,
      std::regex(
          "<108>1 2025-12-22T15:15:53.123Z (\\S+) channelguard [0-9]+ data_leakage]\"prevent "
          "\\[channelguard@32473 incident_id=\"20261222T141553Z-0a3f2001c4e5f6a7\" "
          "event_id=\"5f0c2a7e9b8d4c31a2e6f0b1c9d8e7a6\" action=\"block\"\\] \\{\"x\":1\\}")))
      << message;
}

}  // namespace
}  // namespace cg::testing
