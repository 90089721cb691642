// dlpagent's command line as an administrator's script meets it: help on every level, the
// version, one-line usage errors that point to --help, JSON that parses for every listing, and
// a spool the account may not read told as a failure rather than an empty list.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "tests/testutil/TempDir.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

// Runs the dlpagent binary as a child process and judges it by exit status, stdout and stderr.
// Status 0 means success, 2 a usage mistake, and 1 a command that was understood but could not be
// carried out. The fixture gives the tool a temporary agent tree through CG_AGENT_ROOT and keeps
// sample files in a second folder. Some tests also open the spool in that tree with
// CIncidentSpool, to add incidents before a run or to see what a purge left. The names below drive
// the help checks, for a group's own help and for its entry in the top-level text.
constexpr const char* kGroups[] = {"section", "switch",      "settings", "grant",   "incidents",
                                   "popup",   "fingerprint", "edm",      "notifier"};

// googletest builds a new fixture for each test, so grants, incidents and popups made in one test
// are not in the tree of the next.
class DlpagentCommandLineTest : public ::testing::Test {
 protected:
  // Runs the tool to its end against this test's tree, so a caller can look at the stored data as
  // soon as this returns.
  ToolRun Dlpagent(const std::vector<std::string>& args) {
    return RunToolBinary(DLPAGENT_BINARY, args,
                         {"PATH=/usr/bin:/bin", "CG_AGENT_ROOT=" + tree_.path()}, scratch_);
  }
  // Must name the folder the tool itself uses below CG_AGENT_ROOT: tests add incidents here
  // directly and expect the tool to list and purge them.
  std::string SpoolFolder() const { return tree_.Sub("var/spool/incidents"); }

  TempDir tree_;
  // Separate from tree_, so that sample files do not lie among the agent's own data.
  TempDir scratch_;
};

// True when the text holds exactly one newline and ends with it: "a\n" passes, while "", "a" and
// "a\nb\n" fail. The checks before back() ensure that it is not called on an empty string.
bool OneLine(const std::string& text) {
  return !text.empty() && std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n';
}

TEST_F(DlpagentCommandLineTest, HelpAndVersionAnswerOnStdoutWithStatusZero) {
  ToolRun version = Dlpagent({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("dlpagent ") + CG_VERSION + "\n");

  // Each help names the commands it describes: "dlpagent GROUP ...".
  std::vector<std::vector<std::string>> helps = {{"--help"}, {"-h"}};
  // Two spellings for nine groups make 18 runs; with the two at the top level and the two after a
  // command, 22 in all.
  for (const char* group : kGroups) {
    helps.push_back({group, "--help"});
    helps.push_back({group, "-h"});
  }
  // A help option after a command is answered with the help of its group, and the command is not
  // carried out: "incidents purge -h" must end with 0, although a purge without ids ends with 2.
  helps.push_back({"grant", "list", "--help"});
  helps.push_back({"incidents", "purge", "-h"});
  for (const auto& args : helps) {
    ToolRun help = Dlpagent(args);
    EXPECT_EQ(help.status, 0) << args[0] << " " << args.back() << ": " << help.err;
    // A single argument is the top-level form. Otherwise args[0] is the group, and its help has to
    // contain, for example, "dlpagent grant".
    const std::string named = args.size() == 1 ? "usage: dlpagent" : "dlpagent " + args[0];
    EXPECT_NE(help.out.find(named), std::string::npos) << args[0] << ": " << help.out;
    EXPECT_EQ(help.err, "") << args[0];
  }
  ToolRun top = Dlpagent({"--help"});
  for (const char* group : kGroups) {
    // The spaces around the name make the search match an indented entry, not a longer word that
    // merely contains the group's name.
    EXPECT_NE(top.out.find(std::string("  ") + group + " "), std::string::npos) << group;
  }
}

// The pointer goes to the most specific help that applies. "incident" is no group, so its line
// names "dlpagent --help"; "incidents drop" has a valid group and names "dlpagent incidents
// --help".
TEST_F(DlpagentCommandLineTest, UsageMistakesAreOneLineWithAPointerToHelp) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* help;  // the help the line points to
  } cases[] = {
      {"nothing", {}, "dlpagent --help"},
      {"unknown group", {"incident"}, "dlpagent --help"},
      {"group without command", {"grant"}, "dlpagent grant --help"},
      {"unknown command", {"incidents", "drop"}, "dlpagent incidents --help"},
      {"purge without ids", {"incidents", "purge"}, "dlpagent incidents --help"},
      {"purge of no incident id", {"incidents", "purge", "../x"}, "dlpagent incidents --help"},
      {"show without id", {"incidents", "show"}, "dlpagent incidents --help"},
      {"unknown grant option", {"grant", "list", "--colour", "red"}, "dlpagent grant --help"},
      {"json on a change", {"grant", "revoke", "--id", "1", "--json"}, "dlpagent grant --help"},
      {"popup type", {"popup", "script", "--type", "7", "--answer", "{}"}, "dlpagent popup --help"},
      {"popup unknown", {"popup", "pop"}, "dlpagent popup --help"},
      {"fingerprint unknown", {"fingerprint", "drop", "x"}, "dlpagent fingerprint --help"},
      {"edm columns", {"edm", "add", "n", "f.csv", "--columns", ","}, "dlpagent edm --help"},
      {"switch unknown", {"switch", "get", "1"}, "dlpagent switch --help"},
      {"settings key", {"settings", "set", "colour", "red"}, "dlpagent settings --help"},
      {"notifier option", {"notifier", "--loud"}, "dlpagent notifier --help"},
  };
  for (const Case& c : cases) {
    ToolRun run = Dlpagent(c.args);
    EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
    // Printing the full usage text on stderr would fail here; the mistake and the pointer have to
    // share one line.
    EXPECT_TRUE(OneLine(run.err)) << c.name << ":\n" << run.err;
    EXPECT_NE(run.err.find(std::string("(try '") + c.help + "')"), std::string::npos)
        << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

// Every group refuses the same mistakes in the same words: no command, an unknown command, and a
// --json on a command that prints nothing to parse. Nothing reaches stdout.
TEST_F(DlpagentCommandLineTest, EveryGroupRefusesTheSameMistakesWithTheSameWords) {
  // Whole messages also fix which refusal wins when a line has two mistakes. "grant give --json"
  // is refused for --json before the unknown command, but "grant add --colour red --json" for the
  // unknown option. "incidents drop --json" is refused for its command. Where the arguments are
  // repeated, --json is left out: "cache stats now --json" is reported as "stats now".
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* err;  // the whole of stderr
  } cases[] = {
      {"cache, no command",
       {"cache"},
       "dlpagent cache: no command given (try 'dlpagent cache --help')\n"},
      {"cache, extra argument",
       {"cache", "stats", "now", "--json"},
       "dlpagent cache: unknown command or wrong arguments: stats now (try 'dlpagent cache --help')\n"},
      {"policy, unknown",
       {"policy", "push"},
       "dlpagent policy: unknown command or wrong arguments: push (try 'dlpagent policy --help')\n"},
      {"edm, json on add",
       {"edm", "add", "n", "f.csv", "--json"},
       "dlpagent edm: only list takes --json (try 'dlpagent edm --help')\n"},
      {"edm, json on a list with an argument",
       {"edm", "list", "x", "--json"},
       "dlpagent edm: only list takes --json (try 'dlpagent edm --help')\n"},
      {"edm, add with a stray option",
       {"edm", "add", "n", "f.csv", "--rows", "a"},
       "dlpagent edm: unknown command or wrong arguments: add n f.csv --rows a (try 'dlpagent edm --help')\n"},
      {"edm, add with three arguments",
       {"edm", "add", "n", "f.csv", "x"},
       "dlpagent edm: unknown command or wrong arguments: add n f.csv x (try 'dlpagent edm --help')\n"},
      {"fingerprint, add without files",
       {"fingerprint", "add", "plans"},
       "dlpagent fingerprint: unknown command or wrong arguments: add plans (try 'dlpagent fingerprint --help')\n"},
      {"fingerprint, json on remove",
       {"fingerprint", "remove", "plans", "--json"},
       "dlpagent fingerprint: only list takes --json (try 'dlpagent fingerprint --help')\n"},
      {"popup, json on an unknown command",
       {"popup", "pop", "--json"},
       "dlpagent popup: only list takes --json (try 'dlpagent popup --help')\n"},
      {"popup, clear with an argument",
       {"popup", "clear", "all"},
       "dlpagent popup: unknown command or wrong arguments: clear all (try 'dlpagent popup --help')\n"},
      {"grant, unknown",
       {"grant", "give"},
       "dlpagent grant: unknown command 'give' (try 'dlpagent grant --help')\n"},
      {"grant, json on an unknown command",
       {"grant", "give", "--json"},
       "dlpagent grant: only list takes --json (try 'dlpagent grant --help')\n"},
      {"grant, an option before the json refusal",
       {"grant", "add", "--colour", "red", "--json"},
       "dlpagent grant: unknown option '--colour' (try 'dlpagent grant --help')\n"},
      {"incidents, json on purge",
       {"incidents", "purge", "--json"},
       "dlpagent incidents: purge takes no --json (try 'dlpagent incidents --help')\n"},
      {"incidents, json on an unknown command",
       {"incidents", "drop", "--json"},
       "dlpagent incidents: unknown command or wrong arguments: drop (try 'dlpagent incidents --help')\n"},
      {"print, json on guard",
       {"print", "guard", "q", "--json"},
       "dlpagent print: guard takes no --json (try 'dlpagent print --help')\n"},
      {"print, json on an unknown command",
       {"print", "drop", "--json"},
       "dlpagent print: drop takes no --json (try 'dlpagent print --help')\n"},
      {"print, guard without a queue",
       {"print", "guard"},
       "dlpagent print: unknown command or wrong arguments: guard (try 'dlpagent print --help')\n"},
      {"usb, json on guard",
       {"usb", "guard", "/media/x", "--json"},
       "dlpagent usb: only list takes --json (try 'dlpagent usb --help')\n"},
      {"usb, list with an argument",
       {"usb", "list", "all"},
       "dlpagent usb: list takes no arguments (try 'dlpagent usb --help')\n"},
      {"usb, unknown",
       {"usb", "mount"},
       "dlpagent usb: unknown command 'mount' (try 'dlpagent usb --help')\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = Dlpagent(c.args);
    EXPECT_EQ(run.status, 2) << c.name;
    // Equality covers the final newline too, so an extra line or a missing line end fails as well.
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

// One entry is put into each listing first, because an empty array would parse just as well and
// show nothing about the fields.
TEST_F(DlpagentCommandLineTest, EveryListingPrintsJsonThatParses) {
  // Something in each listing, made through the tool itself where it can.
  const std::string sample = scratch_.Write("plan.txt", "the plan for next year, confidential");
  // Given a count but no --until, so the listing must show 2 as "left" and null as "until".
  ASSERT_EQ(Dlpagent({"grant", "add", "--staff", "1001", "--file", sample, "--count", "2"}).status,
            0);
  // The listing has to show this password as "***", not as it was given.
  ASSERT_EQ(Dlpagent({"popup", "answer", R"({"action":1,"password":"s3cret"})"}).status, 0);
  ASSERT_EQ(Dlpagent({"fingerprint", "add", "plans", sample}).status, 0);
  const std::string csv = scratch_.Write("people.csv", "name,phone\nAda Lovelace,5550100\n");
  ASSERT_EQ(Dlpagent({"edm", "add", "people", csv}).status, 0);
  // Opens the folder the tool will read. The tool is another process, so the incident must be on
  // disk once Add has returned.
  reportcourier::CIncidentSpool spool(SpoolFolder());
  // The document's path contains the byte 0xff, which is not valid UTF-8; copied unchanged into
  // the listing, it would make the JSON fail the validating parse below. The severity_name inside
  // the log's fields is expected as a member of the listed incident itself.
  cg::Result<std::string> added =
      spool.Add("data_leakage_prevent",
                R"({"fields":[{"name":"severity_name","value_type":5,"value_string":"high"}]})",
                "courier", {{"/tmp/plan \xff.txt", false}});
  // Must come before the result is read on the next line, as a failed Add has no id to give.
  ASSERT_TRUE(added.ok()) << added.status().message();
  const std::string id = *added;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    // A plain function pointer is enough because the lambdas capture nothing. Each one tests
    // IsArray and Size first, and && then keeps d[0] from being touched in a listing of the wrong
    // shape.
    bool (*check)(const rapidjson::Document& doc);
  } cases[] = {
      {"grants",
       {"grant", "list", "--json"},
       [](const rapidjson::Document& d) {
         return d.IsArray() && d.Size() == 1 && d[0]["staff"].GetInt64() == 1001 &&
                d[0]["left"].GetInt64() == 2 && d[0]["until"].IsNull() &&
                std::string(d[0]["1kmd5"].GetString()).size() == 32;
       }},
      {"incidents",
       {"incidents", "list", "--json"},
       [](const rapidjson::Document& d) {
         return d.IsArray() && d.Size() == 1 && d[0]["log_type"] == "data_leakage_prevent" &&
                d[0]["severity_name"] == "high" && d[0]["documents"].Size() == 1;
       }},
      {"popups",
       {"popup", "list", "--json"},
       [](const rapidjson::Document& d) {
         return d.IsArray() && d.Size() == 1 && d[0]["window_type"].GetInt() == 3 &&
                d[0]["answer"]["password"] == "***";
       }},
      {"fingerprints",
       {"fingerprint", "list", "--json"},
       [](const rapidjson::Document& d) {
         return d.IsArray() && d.Size() == 1 && d[0]["name"] == "plans";
       }},
      {"record sets",
       {"edm", "list", "--json"},
       [](const rapidjson::Document& d) {
         return d.IsArray() && d.Size() == 1 && d[0]["name"] == "people";
       }},
  };
  for (const Case& c : cases) {
    ToolRun run = Dlpagent(c.args);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    rapidjson::Document doc;
    // Without this flag rapidjson does not check strings for valid encoding, and a stray 0xff
    // would go unnoticed. Any text after the JSON value is a parse error too, so a message mixed
    // into stdout is caught.
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(run.out.c_str(), run.out.size());
    // Ends the test on a parse error, because the check would otherwise look up members in a
    // document that has none.
    ASSERT_FALSE(doc.HasParseError()) << c.name << ":\n" << run.out;
    EXPECT_TRUE(c.check(doc)) << c.name << ":\n" << run.out;
  }

  ToolRun show = Dlpagent({"incidents", "show", id, "--json"});
  ASSERT_EQ(show.status, 0) << show.err;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(show.out.c_str(), show.out.size());
  ASSERT_FALSE(doc.HasParseError()) << show.out;
  // Compared as a C string, since rapidjson values compare with std::string only when that support
  // is switched on.
  EXPECT_EQ(doc["id"], id.c_str());
  // The stored log text must be embedded as JSON. Printed as a quoted string it would have no
  // "fields" to look up.
  EXPECT_TRUE(doc["log"]["fields"].IsArray()) << show.out;
}

// These command lines are well formed, so the status is 1 rather than 2: the failure shows up when
// the file is used.
TEST_F(DlpagentCommandLineTest, AFileThatCannotBeReadIsAFailureWithItsPathAndReason) {
  // Only names a path in the scratch folder; nothing is created there, so opening it fails.
  const std::string missing = scratch_.Sub("missing.docx");
  // The folder has a row of its own because opening a folder for reading succeeds on Linux, so the
  // refusal cannot come from open and has to name the file type instead.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string told;  // the path and the reason
  } cases[] = {
      {"grant of a missing file",
       {"grant", "add", "--staff", "1", "--file", missing, "--count", "1"},
       missing + ": No such file or directory"},
      {"grant of a folder",
       {"grant", "add", "--staff", "1", "--file", scratch_.path(), "--count", "1"},
       scratch_.path() + ": not a regular file"},
      {"record set from a missing file",
       {"edm", "add", "people", missing},
       missing + ": No such file"},
      {"fingerprint of a missing file", {"fingerprint", "add", "plans", missing}, missing},
  };
  for (const Case& c : cases) {
    ToolRun run = Dlpagent(c.args);
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.told), std::string::npos) << c.name << ": " << run.err;
  }
}

TEST_F(DlpagentCommandLineTest, PurgeRemovesOnlyWhatItIsToldTo) {
  reportcourier::CIncidentSpool spool(SpoolFolder());
  // Both incidents have the same type and the same text, so the purge below can tell them apart by
  // id alone.
  cg::Result<std::string> added1 = spool.Add("data_leakage_prevent", "{}", "courier", {});
  cg::Result<std::string> added2 = spool.Add("data_leakage_prevent", "{}", "courier", {});
  ASSERT_TRUE(added1.ok() && added2.ok());
  const std::string first = *added1, second = *added2;

  // Neither ids nor --all is a mistake and must not be taken for "everything"; the next line
  // checks that both incidents are still there.
  EXPECT_EQ(Dlpagent({"incidents", "purge"}).status, 2);
  EXPECT_EQ(spool.List().size(), 2u);
  ToolRun one = Dlpagent({"incidents", "purge", first});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "removed 1\n");
  // Compares the ids rather than a count, so removing the wrong incident would fail.
  EXPECT_EQ(spool.List(), std::vector<std::string>{second});
  ToolRun all = Dlpagent({"incidents", "purge", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(spool.List().empty());
}

// Runs the tool as the unprivileged account "nobody" when the test is root; otherwise as the
// test's own account.
ToolRun RunWithoutPrivilege(const std::vector<std::string>& args, const TempDir& tree,
                            const TempDir& scratch) {
  // Root is not held back by file modes, so a folder closed with chmod would still open for it.
  // Any other account can be shut out that way, which the callers do, and can run the tool
  // directly.
  if (geteuid() != 0) {
    return RunToolBinary(DLPAGENT_BINARY, args,
                         {"PATH=/usr/bin:/bin", "CG_AGENT_ROOT=" + tree.path()}, scratch);
  }
  // The child drops to nobody before it runs the tool; its output goes to files nobody may
  // write, opened before the change.
  const std::string outPath = scratch.Sub("nobody.out"), errPath = scratch.Sub("nobody.err");
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The descriptors survive both the change of account and execve, so the tool writes to files
    // it could not open itself.
    dup2(out, 1);
    dup2(err, 2);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Status 99 marks a failed drop for the caller. _exit ends the child without running
    // the exit handlers or flushing the buffers it copied from the test process.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    std::vector<std::string> argvText = {DLPAGENT_BINARY};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of argvText, so it is filled only after that vector is
    // complete; a later insertion could move them.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string rootEnv = "CG_AGENT_ROOT=" + tree.path();
    // No PATH is passed, and execve does not need one because it takes the binary's path as given.
    char* envp[] = {rootEnv.data(), nullptr};
    execve(DLPAGENT_BINARY, argv.data(), envp);
    // Reached only when execve fails, since on success it does not return.
    _exit(98);
  }
  ToolRun run;
  int status = 0;
  // The output files are read after this wait, when the tool has written everything.
  waitpid(pid, &status, 0);
  // A tool ended by a signal has no exit status; -1 equals none of the statuses the tests expect.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

TEST_F(DlpagentCommandLineTest, ASpoolTheAccountMayNotReadIsAFailureNotAnEmptyList) {
  reportcourier::CIncidentSpool spool(SpoolFolder());
  cg::Result<std::string> added = spool.Add("data_leakage_prevent", "{}", "courier", {});
  ASSERT_TRUE(added.ok()) << added.status().message();
  const std::string id = *added;
  // As root the modes stay as the spool made them, and those must already keep nobody out. For
  // another account the folder is closed by hand.
  if (geteuid() != 0) ASSERT_EQ(chmod(SpoolFolder().c_str(), 0), 0);

  // "purge --all" belongs here as well: taking an unreadable spool for an empty one, it would
  // report success with nothing removed.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"incidents", "list"},
                                               {"incidents", "list", "--json"},
                                               {"incidents", "purge", "--all"}}) {
    ToolRun run = RunWithoutPrivilege(args, tree_, scratch_);
    // Keeps a failed change of account from being taken for an answer of the tool.
    ASSERT_NE(run.status, 99) << "could not become nobody";
    EXPECT_EQ(run.status, 1) << args.back() << ": " << run.out << run.err;
    EXPECT_NE(run.err.find("cannot read the spool"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
  }
  // Has to come before List, which runs under the test's own account and could not read a folder
  // with mode 0. The id still being there shows that the refused purge removed nothing.
  chmod(SpoolFolder().c_str(), 0700);
  EXPECT_EQ(spool.List(), std::vector<std::string>{id});

  // The same for the released files' database.
  const std::string sample = scratch_.Write("plan.txt", "the plan");
  // The grant is made while the folder is still open to the tool, so that there is a stored entry
  // the later runs must not hide.
  ASSERT_EQ(Dlpagent({"grant", "add", "--staff", "1001", "--file", sample, "--count", "1"}).status,
            0);
  const std::string grants = tree_.Sub("var/sendtally");
  if (geteuid() != 0) ASSERT_EQ(chmod(grants.c_str(), 0), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"grant", "list"}, {"grant", "list", "--json"}}) {
    ToolRun run = RunWithoutPrivilege(args, tree_, scratch_);
    EXPECT_EQ(run.status, 1) << args.back() << ": " << run.out << run.err;
    EXPECT_NE(run.err.find("dlpagent grant"), std::string::npos) << run.err;
    // Stdout must stay empty with --json too, where an empty array would read as "no grants".
    EXPECT_EQ(run.out, "") << args.back();
  }
  // Gives the folder back to its owner, as was done for the spool.
  chmod(grants.c_str(), 0700);
}

}  // namespace
}  // namespace cg::testing
