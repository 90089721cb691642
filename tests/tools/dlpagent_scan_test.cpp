// dlpagent scan: the real binary over folders of files and archives made at test time. Exit
// statuses, the lines and NDJSON records it prints, --compare listing exactly the files whose
// decision changes, explanations of hits and near misses, and Ctrl-C stopping with a summary.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/testutil/TempDir.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

// Blocks a keyword, warns on a card number (on print only), audits an e-mail address.
std::string Envelope(const std::string& cardAction) {
  // The "json" member holds the rules and targets as JSON text inside a JSON string, so its quotes
  // stay escaped even in these raw literals. A rule reaches its action by name: r_card is a key in
  // "namemap", which gives "Payment data", which "act" looks up as strrulename. cardAction is
  // spliced in without quotes, so it must be a bare number; the tests pass "2" to get a warning
  // and "3" to get a block.
  return R"({"json": "{\"name\": \"trial\", \"rules\": [)"
         R"({\"name\": \"r_orchid\", \"type\": \"keyword\", \"keywords\": [\"PROJECT-ORCHID\"], \"whole_word\": true},)"
         R"({\"name\": \"r_card\", \"type\": \"data_identifier\", \"identifiers\": [\"credit_card\"]},)"
         R"({\"name\": \"r_mail\", \"type\": \"data_identifier\", \"identifiers\": [\"email\"]}],)"
         R"( \"targets\": [{\"name\": \"t_orchid\", \"severity\": 4, \"condition\": \"r_orchid\"},)"
         R"({\"name\": \"t_card\", \"severity\": 3, \"channels\": [\"PRINT\"], \"condition\": \"r_card\"},)"
         R"({\"name\": \"t_mail\", \"severity\": 1, \"condition\": \"r_mail\"}]}",)"
         R"( "jsonidentity": "",)"
         R"( "namemap": [{"key": "r_orchid", "value": {"name": "Project Orchid", "type": "content"}},)"
         R"( {"key": "r_card", "value": {"name": "Payment data", "type": "content"}},)"
         R"( {"key": "r_mail", "value": {"name": "Addresses", "type": "content"}}],)"
         R"( "act": [{"strrulename": "Project Orchid", "actionlist": [{"iaciontype": 3, "strcontext": "no"}]},)"
         R"( {"strrulename": "Payment data", "actionlist": [{"iaciontype": )" +
         cardAction +
         R"(, "strcontext": "careful"}]},)"
         R"( {"strrulename": "Addresses", "actionlist": [{"iaciontype": 1, "strcontext": ""}]}]})";
}

// Falls back to the working directory when CG_TREE is unset; a variable that is set but empty is
// returned as it is.
std::string Tree() {
  const char* tree = std::getenv("CG_TREE");
  return tree != nullptr ? tree : ".";
}

class DlpagentScan : public ::testing::Test {
 protected:
  // Runs before each test, so a test may add members to the folder without changing what another
  // test scans.
  void SetUp() override {
    m_policy = m_dir.Write("policy.json", Envelope("2"));
    m_files.Member("clean.txt", "nothing to see\n");
    m_files.Member("orchid.txt", "the PROJECT-ORCHID plan\n");
    m_files.Member("card.txt", "card 4111111111111111\n");
    m_files.Member("mail.txt", "write to someone@example.com\n");
    // Close to both rules without matching either: the trailing S makes the keyword part of a
    // longer word, and the last digit breaks the check digit. The Luhn sum of 4111111111111111 is
    // 30, a multiple of ten; ending in 2 it is 31.
    m_files.Member("near.txt", "the PROJECT-ORCHIDS and 4111111111111112\n");
    m_files.Member("sub/deep.txt", "deep PROJECT-ORCHID\n");
    m_folder = m_files.Dir().Sub("in");
  }
  ToolRun Scan(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"scan"};
    all.insert(all.end(), args.begin(), args.end());
    return RunToolBinary(DLPAGENT_BINARY, all, {"CG_AGENT_ROOT=" + Tree()}, m_dir);
  }
  // path (relative to the folder) -> decision, from the NDJSON records.
  std::map<std::string, std::string> Decisions(const std::string& ndjson,
                                               const std::string& type = "file") {
    // Keyed by path, so two records for one path collapse into one entry. The interrupt test
    // relies on this when it compares the map's size with the number of files scanned.
    std::map<std::string, std::string> out;
    std::istringstream in(ndjson);
    for (std::string line; std::getline(in, line);) {
      rapidjson::Document doc;
      doc.Parse(line.c_str());
      // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The bad line is
      // reported as a failure, then skipped below so that its members are not read.
      EXPECT_TRUE(doc.IsObject()) << line;
      if (!doc.IsObject() || std::string(doc["type"].GetString()) != type) continue;
      std::string path = doc["path"].GetString();
      // rfind with position 0 is a starts-with test, and the extra 1 drops the slash, so the
      // record for sub/deep.txt is keyed "sub/deep.txt". Archives lie outside m_folder and keep
      // their full path as key.
      if (path.rfind(m_folder + "/", 0) == 0) path = path.substr(m_folder.size() + 1);
      // A "file" record has one decision at its top level. Other types are read as a pair, so a
      // change from warn to block becomes "warn -> block".
      out[path] = type == "file" ? doc["decision"].GetString()
                                 : std::string(doc["old"]["decision"].GetString()) + " -> " +
                                       doc["new"]["decision"].GetString();
    }
    return out;
  }

  TempDir m_dir;
  ArchiveFolder m_files;
  std::string m_policy;
  std::string m_folder;
};

TEST_F(DlpagentScan, ExitStatusesTellCleanHitAndError) {
  m_files.Member("only-clean/a.txt", "plain words\n");
  m_files.Member("only-clean/b.txt", "more plain words\n");
  const std::string broken = m_dir.Write("broken.json", "{\"rules\": [");
  // Harmless words on purpose: when the archive holding this file yields status 1, the cause
  // cannot be a rule matching the text.
  m_files.Member("secret.txt", "plain words\n");
  // With -mhe=on 7-Zip encrypts the archive's headers too, so without the password not even the
  // member names can be listed.
  const std::string locked = m_files.Archive("locked.7z", {"secret.txt"}, {"-psecret", "-mhe=on"});
  ASSERT_FALSE(locked.empty());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  // Status 0 means no hit, 1 a hit and 2 an error. In the missing-path case m_folder alone would
  // give 1, as the case before it shows, so the expected 2 also pins that an error outranks a hit.
  const std::vector<Case> cases = {
      {"no hit", {"--policy", m_policy, m_folder + "/only-clean"}, 0},
      {"some hit", {"--policy", m_policy, m_folder}, 1},
      {"content not read in full is decided as the host does", {"--policy", m_policy, locked}, 1},
      {"a missing path is an error", {"--policy", m_policy, m_folder, m_dir.Sub("missing")}, 2},
      {"a policy that does not compile", {"--policy", broken, m_folder}, 2},
      {"a missing policy file", {"--policy", m_dir.Sub("none.json"), m_folder}, 2},
      {"no policy named", {m_folder}, 2},
      {"no path named", {"--policy", m_policy}, 2},
      {"unknown option", {"--policy", m_policy, "--fast", m_folder}, 2},
      {"jobs out of range", {"--policy", m_policy, "--jobs", "0", m_folder}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Scan(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
  }
  // A tree whose host never installed a policy has none to scan with.
  const ToolRun none = RunToolBinary(DLPAGENT_BINARY, {"scan", "--installed", m_folder},
                                     {"CG_AGENT_ROOT=" + m_dir.path()}, m_dir);
  EXPECT_EQ(none.status, 2) << none.out << none.err;
  // Several mistakes end with status 2, so the message is checked to prove that this run failed
  // for want of an installed policy.
  EXPECT_NE(none.err.find("no policy is installed"), std::string::npos) << none.err;
}

TEST_F(DlpagentScan, DecidesEachFileAsTheActionsSay) {
  const std::string zip = m_files.Archive("box.zip", {"clean.txt", "orchid.txt"});
  // The path is relative to the folder of members, which the zip sits beside. The keyword is now
  // two archives deep: outer.7z holds box.zip, which holds orchid.txt.
  const std::string nested = m_files.Archive("outer.7z", {"../box.zip"});
  ASSERT_FALSE(zip.empty());
  ASSERT_FALSE(nested.empty());
  // An empty string stands for a run without the --channel option, not for a channel with an empty
  // name.
  for (const char* channel : {"PRINT", ""}) {
    SCOPED_TRACE(channel);
    std::vector<std::string> args = {"--policy", m_policy, "--json", "--jobs",
                                     "3",        m_folder, zip,      nested};
    // Scan puts "scan" in front afterwards, so the option ends up directly behind the subcommand.
    if (*channel != '\0') args.insert(args.begin(), {"--channel", channel});
    const ToolRun run = Scan(args);
    ASSERT_EQ(run.status, 1) << run.err;
    // Not const, because the lookups below use operator[]. A path with no record yields an empty
    // string, which fails the comparison instead of ending the test.
    auto decisions = Decisions(run.out);
    EXPECT_EQ(decisions["clean.txt"], "pass");
    EXPECT_EQ(decisions["orchid.txt"], "block");
    EXPECT_EQ(decisions["sub/deep.txt"], "block");
    EXPECT_EQ(decisions["mail.txt"], "audit");
    EXPECT_EQ(decisions["near.txt"], "pass");
    // The card target is bound to printing.
    EXPECT_EQ(decisions["card.txt"], *channel != '\0' ? "warn" : "pass");
    EXPECT_EQ(decisions[zip], "block");
    EXPECT_EQ(decisions[nested], "block");
  }
  // Two jobs and two files in a fixed order: the exact comparison below holds only if the results
  // are printed in the order the paths were given, whichever finishes first.
  const ToolRun text = Scan(
      {"--policy", m_policy, "--jobs", "2", m_folder + "/orchid.txt", m_folder + "/clean.txt"});
  EXPECT_EQ(text.out.substr(0, text.out.find("scanned")),
            m_folder + "/orchid.txt: block (Project Orchid)\n" + m_folder + "/clean.txt: pass\n");
  EXPECT_NE(text.out.find("scanned 2 files"), std::string::npos) << text.out;
}

TEST_F(DlpagentScan, ExplainTellsMatchesAndNearMisses) {
  // The PRINT channel is needed for the card target to apply at all; card.txt then supplies the
  // hit and near.txt the two near misses.
  const ToolRun run = Scan({"--policy", m_policy, "--channel", "PRINT", "--explain",
                            m_folder + "/card.txt", m_folder + "/near.txt"});
  ASSERT_EQ(run.status, 1) << run.err;
  // Offsets count from zero. In card.txt "card " takes bytes 0 to 4, so the number starts at 5. In
  // near.txt "the " puts the keyword at 4; its 15 characters and " and " put the number at 4 + 15
  // + 5 = 24.
  const std::vector<std::string> expected = {
      "card.txt: warn (Payment data)",
      "target t_card (severity 3, accepted): hit, condition r_card held",
      "credit_card at " + m_folder +
          "/card.txt byte 5: 4111********1111 (payment card number), Luhn check digit "
          "valid, confidence high (keyword \"card\")",
      "decision: warn (warn: the matched rules carry no stronger action)",
      "near.txt: pass",
      "near miss: rule r_orchid, PROJECT-ORCHID PROJECT-ORCHID at " + m_folder +
          "/near.txt byte 4: found inside a longer word; the rule asks for whole words",
      "near miss: rule r_card, credit_card 4111********1112 at " + m_folder +
          "/near.txt byte 24: looks like a payment card number but fails its Luhn check digit",
  };
  for (const std::string& line : expected)
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // The explanation may show the first and last four digits, as in 4111********1111, but the whole
  // number must not appear anywhere in the output.
  EXPECT_EQ(run.out.find("4111111111111111"), std::string::npos) << "values are masked";
}

TEST_F(DlpagentScan, CompareListsExactlyTheFilesWhoseDecisionChanges) {
  // The new policy blocks card numbers where the old one warned.
  const std::string stricter = m_dir.Write("stricter.json", Envelope("3"));
  const ToolRun run =
      Scan({"--compare", m_policy, "--policy", stricter, "--channel", "PRINT", "--json", m_folder});
  ASSERT_EQ(run.status, 1) << run.err;
  // The whole map is compared, so an extra change fails as well. orchid.txt is blocked under both
  // policies and must therefore not be listed.
  EXPECT_EQ(Decisions(run.out, "change"),
            (std::map<std::string, std::string>{{"card.txt", "warn -> block"}}));
  EXPECT_NE(run.out.find("\"changed\":1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"explanation\""), std::string::npos)
      << "both explanations travel with a change";

  // The folder still holds files that this policy blocks, yet 0 is expected: with --compare the
  // status tells whether decisions change, not whether there are hits.
  const ToolRun same =
      Scan({"--compare", m_policy, "--policy", m_policy, "--channel", "PRINT", m_folder});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("0 files change"), std::string::npos) << same.out;
}

TEST_F(DlpagentScan, CtrlCStopsWithTheSummarySoFar) {
  // Enough files that a single job is still busy when the signal arrives.
  for (int i = 0; i < 3000; ++i)
    m_files.Member("many/f" + std::to_string(i) + ".txt",
                   "plain text number " + std::to_string(i) + "\n");
  const std::string outPath = m_dir.Sub("scan.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to a file so that the test can poll it while the tool is still running.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argvText = {DLPAGENT_BINARY, "scan",   "--policy", m_policy,
                                       "--json",        "--jobs", "1",        m_folder + "/many"};
  // These pointers refer to the strings in argvText, so that vector must not change or go away
  // before the spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string envText = "CG_AGENT_ROOT=" + Tree();
  char* envp[] = {envText.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, DLPAGENT_BINARY, &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Once the first file is printed, the scan is under way.
  for (int i = 0; i < 1000 && ReadFile(outPath).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  // The wait above gives up after 1000 polls of 10 ms, about ten seconds, and the signal is sent
  // either way.
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A process killed by an unhandled SIGINT would not count as exited, so this shows that the tool
  // caught the signal and ended by itself. The 130 below is the shell's convention of 128 plus
  // signal number 2.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string out = ReadFile(outPath);
  const std::string summary = out.substr(out.rfind("{\"type\":\"summary\""));
  rapidjson::Document doc;
  doc.Parse(summary.c_str());
  ASSERT_TRUE(doc.IsObject()) << summary;
  EXPECT_TRUE(doc["interrupted"].GetBool());
  // More than zero proves that the scan was cut short, and the sum below that each of the 3000
  // files is counted either as scanned or as left over.
  EXPECT_GT(doc["not_scanned"].GetUint64(), 0u);
  EXPECT_EQ(doc["files"].GetUint64() + doc["not_scanned"].GetUint64(), 3000u);
  EXPECT_EQ(Decisions(out).size(), doc["files"].GetUint64()) << "every scanned file was printed";
}

}  // namespace
}  // namespace cg::testing
