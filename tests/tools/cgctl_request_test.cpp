// What cgctl sends for each command line: command number, procedure, the request JSON exactly as
// the host's request parser reads it, the second buffer and the reply buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testutil/TempDir.h"
#include "tools/cgctl/CommandLine.h"
#include "tools/cgctl/MailRequest.h"
#include "tests/testutil/Utf16Le.h"

namespace cg::cgctl {
namespace {

const CommandContext kContext{"/home/user", 1700000000};

using cg::testing::Utf16Le;

struct CallCase {
  const char* name;
  std::vector<std::string> args;
  // Signed, while raw also takes numbers written as unsigned 32-bit: 4294967295 is expected here
  // as -1, the same value that "-1" gives.
  int32_t command;
  bool oneway;
  std::string first;
  std::string second;  // "*mail*": checked by size only
  // Without --reply-size the rows expect 2, or 65536 for dispatch, or 0 for a one-way call, which
  // has no reply to hold.
  uint32_t replySize;
  // For raw the kind goes with the reply size: the default of 2 is read as kDecision, while 16 is
  // read as kText.
  ReplyKind kind;
};

// The request is compared as one string, so the order of its fields counts as much as their
// values. One row gives printing_machine before dest_ip and still expects dest_ip first. An
// override touches just the field it names: with client WEIXIN and CHANNEL_NAME=FEIQ,
// channelitem_id stays 32.
TEST(CgctlRequest, EachCommandBuildsTheCallAHookWouldMake) {
  // Paths that start with a slash and process names are expected unchanged, while a relative path
  // is joined to the context's folder. A client name is matched by case: "QQ" brings
  // channelitem_id 31, "qq" brings none and is still sent as the channel name.
  const CallCase cases[] = {
      {"print text",
       {"print", "--text", "a\r\nb"},
       1,
       false,
       R"({"event_time":1700000000,"source_file":"NO FILE"})",
       Utf16Le(u"a\r\nb"),
       2,
       ReplyKind::kDecision},
      {"print file, relative path, title, process",
       {"print", "--file", "doc.txt", "--title", "Q3 report", "--process", "/usr/bin/lp"},
       1,
       false,
       R"({"event_time":1700000000,"source_file":"/home/user/doc.txt","dest_file":"Q3 report","process_name":"/usr/bin/lp"})",
       "",
       2,
       ReplyKind::kDecision},
      {"file access",
       {"file-access", "/data/a.docx", "--process", "explorer.exe"},
       2,
       false,
       R"({"event_time":1700000000,"source_file":"/data/a.docx","process_name":"explorer.exe"})",
       "",
       2,
       ReplyKind::kDecision},
      {"burn",
       {"file-access", "/data/x.iso", "--burn"},
       3,
       false,
       R"({"event_time":1700000000,"source_file":"/data/x.iso"})",
       "",
       2,
       ReplyKind::kDecision},
      {"im, known client",
       {"im", "--client", "QQ", "--message", "你好"},
       6,
       false,
       R"({"channelitem_id":31,"event_time":1700000000,"CHANNEL_NAME":"QQ"})",
       Utf16Le(u"你好"),
       2,
       ReplyKind::kDecision},
      {"im, unknown client keeps its name",
       {"im", "--client", "qq", "--message", ""},
       6,
       false,
       R"({"event_time":1700000000,"CHANNEL_NAME":"qq"})",
       "",
       2,
       ReplyKind::kDecision},
      {"dispatch",
       {"dispatch", "f.pdf", "--process", "/opt/app/bin/sender"},
       7,
       false,
       R"({"event_time":1700000000,"source_file":"/home/user/f.pdf","process_name":"/opt/app/bin/sender"})",
       "",
       65536,
       ReplyKind::kText},
      {"dispatch, smaller reply",
       {"dispatch", "/f.pdf", "--reply-size", "100"},
       7,
       false,
       R"({"event_time":1700000000,"source_file":"/f.pdf"})",
       "",
       100,
       ReplyKind::kText},
      {"mail",
       {"mail", "--from", "a@x.cn", "--to", "b@y.cn;c@z.cn", "--cc", "d@x.cn", "--subject", "s",
        "--attach", "plan.xlsx=/tmp/p.bin", "--attach", "notes.txt"},
       8,
       false,
       R"({"channelitem_id":23,"event_time":1700000000,"from_email":"a@x.cn","sendto_email":"b@y.cn;c@z.cn","copyto_email":"d@x.cn","process_name":"outlook.exe"})",
       "*mail*",
       2,
       ReplyKind::kDecision},
      {"raw, text as given",
       {"raw", "10001", "--request", "{\"k\": 1}"},
       10001,
       false,
       "{\"k\": 1}",
       "",
       2,
       ReplyKind::kDecision},
      {"raw one-way",
       {"raw", "1", "--oneway", "--request", "{}"},
       1,
       true,
       "{}",
       "",
       0,
       ReplyKind::kNone},
      {"raw negative command", {"raw", "-1"}, -1, false, "", "", 2, ReplyKind::kDecision},
      {"raw command as unsigned",
       {"raw", "4294967295", "--reply-size", "16"},
       -1,
       false,
       "",
       "",
       16,
       ReplyKind::kText},
      {"extra fields in the parser's order",
       {"print", "--text", "x", "--field", "printing_machine=HP-2", "--field", "dest_ip=10.0.0.9",
        "--channelitem", "11", "--event-time", "1234567890123"},
       1,
       false,
       R"({"channelitem_id":11,"event_time":1234567890123,"dest_ip":"10.0.0.9","source_file":"NO FILE","printing_machine":"HP-2"})",
       Utf16Le(u"x"),
       2,
       ReplyKind::kDecision},
      {"a field overrides the command's own",
       {"im", "--client", "WEIXIN", "--message", "m", "--field", "CHANNEL_NAME=FEIQ"},
       6,
       false,
       R"({"channelitem_id":32,"event_time":1700000000,"CHANNEL_NAME":"FEIQ"})",
       Utf16Le(u"m"),
       2,
       ReplyKind::kDecision},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that a value parsed for one row cannot make a later one pass.
    CgctlOptions options;
    std::string error;
    // A row that does not parse ends the whole test here, since its call would be meaningless; the
    // EXPECT checks below let the remaining rows run.
    ASSERT_TRUE(ParseCommandLine(c.args, kContext, &options, &error)) << c.name << ": " << error;
    EXPECT_EQ(options.call.command, c.command) << c.name;
    EXPECT_EQ(options.call.oneway, c.oneway) << c.name;
    EXPECT_EQ(options.call.first, c.first) << c.name;
    // The marker stands for a mail record, which must have exactly kMailRequestSize bytes however
    // short the addresses and subject are.
    if (c.second == "*mail*") {
      EXPECT_EQ(options.call.second.size(), kMailRequestSize) << c.name;
    } else {
      // std::string equality compares the length and every byte, zeros included. UTF-16LE text
      // needs that: "x" is the two bytes 78 00.
      EXPECT_EQ(options.call.second, c.second) << c.name;
    }
    EXPECT_EQ(options.call.replySize, c.replySize) << c.name;
    EXPECT_EQ(options.call.replyKind, c.kind) << c.name;
  }
}

TEST(CgctlRequest, PolicyAndSecondFileAreSentByteForByte) {
  testing::TempDir dir;
  // The length is given because the constructor would otherwise stop at the NUL. The 17 bytes are
  // 12 of JSON, the NUL and 4 of tail; code that took the content for a C string would send 12 and
  // fail the comparison below.
  const std::string policy = dir.Write("policy.json", std::string("{\"rules\":[]}\0tail", 17));
  // The byte 0xff cannot occur in UTF-8, so this content shows that a second file is not held to
  // the UTF-8 check that a title gets.
  const std::string second = dir.Write("second.bin", std::string("\x00\x01\xff", 3));
  CgctlOptions options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"policy", policy}, kContext, &options, &error)) << error;
  EXPECT_EQ(options.call.command, 10001);
  EXPECT_EQ(options.call.first, std::string("{\"rules\":[]}\0tail", 17));
  EXPECT_EQ(options.call.replyKind, ReplyKind::kNone);
  // The same options object is filled a second time, now by raw, which takes both of its buffers
  // from files.
  ASSERT_TRUE(ParseCommandLine({"raw", "8", "--request-file", policy, "--second-file", second},
                               kContext, &options, &error))
      << error;
  EXPECT_EQ(options.call.second, std::string("\x00\x01\xff", 3));
}

TEST(CgctlRequest, GlobalOptionsGoBeforeOrAfterTheCommand) {
  CgctlOptions options;
  std::string error;
  // One line mixes the places and the forms: --socket stands before the command, the others after
  // it, and --timeout=500 joins its value with an equals sign where --session takes the next
  // argument.
  ASSERT_TRUE(ParseCommandLine({"--socket", "/run/x.sock", "print", "--text", "t", "--session",
                                "26", "--timeout=500", "--json"},
                               kContext, &options, &error))
      << error;
  EXPECT_EQ(options.socketPath, "/run/x.sock");
  // Has to stop the test when no session was parsed, because reading an empty optional on the next
  // line is undefined.
  ASSERT_TRUE(options.session.has_value());
  EXPECT_EQ(*options.session, 26u);
  EXPECT_EQ(options.timeoutMs, 500);
  EXPECT_TRUE(options.jsonOutput);

  ASSERT_TRUE(ParseCommandLine({"raw", "1", "--json", "--request", "{}", "--object-uuid",
                                "FDA451D0-093F-4E55-A25A-50C81DFB0700"},
                               kContext, &options, &error))
      << error;
  EXPECT_TRUE(options.jsonOutput) << "--json after raw is the output switch too";
  EXPECT_EQ(options.call.first, "{}");
  EXPECT_EQ(options.objectUuid, "FDA451D0-093F-4E55-A25A-50C81DFB0700");

  // Help needs no command, although {"--json"} alone is refused with "no command" in the table
  // further down.
  ASSERT_TRUE(ParseCommandLine({"-h"}, kContext, &options, &error)) << error;
  EXPECT_TRUE(options.help);
  // A print with neither --file nor --text is normally refused; asking for the version takes
  // precedence over that check.
  ASSERT_TRUE(ParseCommandLine({"print", "--version"}, kContext, &options, &error)) << error;
  EXPECT_TRUE(options.version);
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // a part of the error text
};

TEST(CgctlRequest, BadCommandLinesAreRefusedWithAClearMessage) {
  // The numeric rows sit just past a limit. 4294967296 is one more than the largest command number
  // accepted above, and 67108865 is 64 MiB plus one byte.
  const ErrorCase cases[] = {
      {"no command", {"--json"}, "no command"},
      {"unknown command", {"send"}, "unknown command 'send'"},
      {"print with both forms", {"print", "--file", "a", "--text", "b"}, "exactly one"},
      {"print with neither form", {"print"}, "exactly one"},
      {"option of another command", {"print", "--text", "t", "--burn"}, "unknown option --burn"},
      {"missing value", {"im", "--client"}, "--client needs a value"},
      {"option twice", {"print", "--text", "a", "--text", "b"}, "given twice"},
      {"unknown request field",
       {"print", "--text", "a", "--field", "channel_id=1"},
       "text field of the request record"},
      {"missing argument", {"file-access"}, "takes 1 argument"},
      {"mail without recipients", {"mail", "--from", "a", "--subject", "s"}, "needs --to"},
      {"session and object uuid",
       {"--session", "1", "--object-uuid", "FDA451D0-093F-4E55-A25A-50C81DFB0700", "print",
        "--text", "x"},
       "exclude each other"},
      {"bad object uuid", {"--object-uuid", "FDA451D0", "print", "--text", "x"}, "not a UUID"},
      {"raw command not a number", {"raw", "print"}, "command number"},
      {"raw command too big", {"raw", "4294967296"}, "command number"},
      {"one-way with reply size", {"raw", "1", "--oneway", "--reply-size", "2"}, "no reply"},
      {"reply size over the limit", {"dispatch", "/f", "--reply-size", "67108865"}, "--reply-size"},
      {"subject too long for its field",
       {"mail", "--from", "a", "--to", "b", "--subject", std::string(520, 's')},
       "--subject"},
      {"policy file missing", {"policy", "/nonexistent/policy.json"}, "cannot read"},
      {"raw text after --json", {"raw", "6", "--json", "{}"}, "--request TEXT"},
      {"raw text twice", {"raw", "6", "--request", "{}", "--request-file", "/f"}, "one of"},
      {"invalid UTF-8", {"print", "--text", "x", "--title", "\xff\xfe"}, "UTF-8"},
      {"fields on raw", {"raw", "1", "--field", "dest_ip=1"}, "do not apply"},
  };
  for (const auto& c : cases) {
    // A new object per row also keeps fileError honest: the flag set by the missing policy file
    // must not be seen by the rows after it.
    CgctlOptions options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, kContext, &options, &error)) << c.name;
    // Looks for a fragment rather than the full sentence, so the wording around it may change as
    // long as the named option or reason stays.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    // Only a file that cannot be read is a file error; the rest are usage errors.
    EXPECT_EQ(options.fileError, std::string(c.name) == "policy file missing") << c.name;
  }
}

TEST(CgctlRequest, AttachmentsBeyondTheLayoutAreRefused) {
  std::vector<std::string> args = {"mail", "--from", "a", "--to", "b", "--subject", "s"};
  // Adds /tmp/f0 to /tmp/f260, which makes 261 attachments, one more than the 260 the message must
  // name.
  for (int i = 0; i < 261; ++i) {
    args.push_back("--attach");
    args.push_back("/tmp/f" + std::to_string(i));
  }
  CgctlOptions options;
  std::string error;
  EXPECT_FALSE(ParseCommandLine(args, kContext, &options, &error));
  EXPECT_NE(error.find("at most 260"), std::string::npos) << error;
}

}  // namespace
}  // namespace cg::cgctl
