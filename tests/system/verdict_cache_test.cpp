// The host's verdict cache through the installed tree: content sent again under the same policy,
// on the same channel, is answered as a fresh scan would answer it, and everything that could
// change the answer (a policy push, a grant, one changed byte, another channel, a confirmation
// rule, a scan that could not read everything) is decided afresh. A document that hit a rule is
// decided and reported on every send, each incident as the first one.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "rpcclient/cg_rpc_client.h"
#include "tests/engine/DocumentCorpus.h"
#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostProcess.h"
#include "tests/system/SecondAccount.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFromCache = "not scanned again";

// "orchid" blocks on every channel; "harbour" blocks on file access only; "askword" asks the user
// on instant messages.
const char* kPolicyA = R"({
  "rules": [
    {"name": "r_orchid", "type": "keyword", "keywords": ["orchid"]},
    {"name": "r_harbour", "type": "keyword", "keywords": ["harbour"]},
    {"name": "r_ask", "type": "keyword", "keywords": ["askword"]}
  ],
  "targets": [
    {"name": "t_orchid", "severity": 3, "channels": ["PRINT", "FILE_ACCESS", "CDROM", "QQ", "WEIXIN", "FILE_DISPATCH"], "condition": "r_orchid"},
    {"name": "t_harbour", "severity": 3, "channels": ["FILE_ACCESS"], "condition": "r_harbour"},
    {"name": "t_ask", "severity": 2, "channels": ["QQ"], "condition": "r_ask"}
  ]
})";
// The second policy blocks "harbour" on every channel too.
const char* kPolicyB = R"({
  "rules": [
    {"name": "r_orchid", "type": "keyword", "keywords": ["orchid"]},
    {"name": "r_harbour", "type": "keyword", "keywords": ["harbour"]},
    {"name": "r_ask", "type": "keyword", "keywords": ["askword"]}
  ],
  "targets": [
    {"name": "t_orchid", "severity": 3, "channels": ["PRINT", "FILE_ACCESS", "CDROM", "QQ", "WEIXIN", "FILE_DISPATCH"], "condition": "r_orchid"},
    {"name": "t_harbour", "severity": 3, "channels": ["PRINT", "FILE_ACCESS", "CDROM", "QQ", "WEIXIN", "FILE_DISPATCH"], "condition": "r_harbour"},
    {"name": "t_ask", "severity": 2, "channels": ["QQ"], "condition": "r_ask"}
  ]
})";
const char* kNames = R"([
  {"key": "r_orchid", "value": {"name": "Orchid", "type": "content"}},
  {"key": "r_harbour", "value": {"name": "Harbour", "type": "content"}},
  {"key": "r_ask", "value": {"name": "Ask", "type": "content"}}
])";
const char* kActions = R"([
  {"strrulename": "Orchid", "actionlist": [{"iaciontype": 3, "strcontext": "orchid blocked"}]},
  {"strrulename": "Harbour", "actionlist": [{"iaciontype": 3, "strcontext": "harbour blocked"}]},
  {"strrulename": "Ask", "actionlist": [{"iaciontype": 6, "strcontext": "confirm"}]}
])";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

class VerdictCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(tree_.Path("conf/agent.conf"), std::ios::app)
        << "\n[base]\nuser_infos_staff_id = 1001\n[dlp]\nscan_channel = FILE_DISPATCH\n";
    host_ = std::make_unique<HostProcess>(tree_,
                                          std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(host_->WaitForLog("dlphostdata loaded channelguardmod.")) << host_->Stderr();
    Push(kPolicyA, true);
  }
  void TearDown() override {
    if (host_ != nullptr) {
      EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
    }
  }

  void Push(const char* policy, bool retry = false) {
    const std::string before = "the initialization policy was successful.";
    const size_t loaded = Count(tree_.Log(), before);
    const std::string envelope =
        tree_.dir().Write("envelope.json", Envelope(policy, kNames, kActions));
    std::string answer = RunTool(tree_, "cgctl", {"policy", envelope});
    // The RPC server starts right after the attach line: retry while it is not reachable.
    for (int i = 0; retry && i < 100 && answer.rfind("loaded ", 0) != 0; ++i) {
      std::this_thread::sleep_for(50ms);
      answer = RunTool(tree_, "cgctl", {"policy", envelope});
    }
    ASSERT_EQ(answer.rfind("loaded ", 0), 0u) << answer;
    ASSERT_GT(Count(tree_.Log(), before), loaded) << tree_.Log();
  }
  std::string Tool(const std::string& tool, const std::vector<std::string>& args) {
    return RunTool(tree_, tool, args);
  }
  // How often the controllers answered from the cache so far.
  size_t Hits() { return Count(tree_.Log(), kFromCache); }

  AgentTreeCopy tree_;
  std::unique_ptr<HostProcess> host_;
};

// How each channel sends a piece of content; "FILE" in an argument stands for a file holding it.
struct Channel {
  const char* name;
  std::vector<std::string> args;
};

const Channel kChannels[] = {
    {"printed text", {"print", "--text", "CONTENT", "--title", "memo"}},
    {"printed file", {"print", "--file", "FILE"}},
    {"file copy", {"file-access", "FILE"}},
    {"burn", {"file-access", "--burn", "FILE"}},
    {"QQ message", {"im", "--client", "QQ", "--message", "CONTENT"}},
    {"WeChat message", {"im", "--client", "WEIXIN", "--message", "CONTENT"}},
    {"dispatched file", {"dispatch", "FILE"}},
};

TEST_F(VerdictCacheTest, ACachedAnswerEqualsAFreshOne) {
  struct Content {
    const char* name;
    const char* text;
    const char* underA;  // the decision under each policy
    const char* underB;
  } contents[] = {
      {"clean", "the quarterly lunch menu", "pass", "pass"},
      {"blocked everywhere", "the orchid plan", "block", "block"},
      {"blocked by the second policy", "the harbour plan", "pass", "block"},
  };
  int serial = 0;
  for (const char* policy : {kPolicyA, kPolicyB}) {
    if (policy == kPolicyB) Push(kPolicyB);
    for (const auto& channel : kChannels) {
      for (const auto& content : contents) {
        SCOPED_TRACE(std::string(channel.name) + ", " + content.name +
                     (policy == kPolicyA ? ", first policy" : ", second policy"));
        // A file of its own for every case: a file copy within a second of the same file is
        // answered by the file-access channel's repeat rule, which is not what this test is about.
        const std::string file =
            tree_.dir().Write("doc" + std::to_string(serial++) + ".txt", content.text);
        std::vector<std::string> args = channel.args;
        for (auto& a : args) {
          if (a == "CONTENT") a = content.text;
          if (a == "FILE") a = file;
        }
        std::string expected = policy == kPolicyA ? content.underA : content.underB;
        // harbour blocks file copies under both policies.
        if (std::string(content.name) == "blocked by the second policy" &&
            args[0] == "file-access" && args[1] != "--burn") {
          expected = "block";
        }
        const bool clean = expected == "pass";
        const std::string fresh = Tool("cgctl", args);
        if (args[0] == "dispatch") {
          // Dispatch leaves clean content without a reply and answers a hit with its summary.
          if (!clean) EXPECT_NE(fresh.find("severity_name"), std::string::npos) << fresh;
          expected = clean ? "unanswered" : fresh;
        }
        EXPECT_EQ(fresh, expected) << "fresh";
        std::this_thread::sleep_for(1100ms * (args[0] == "file-access"));
        const size_t hits = Hits();
        EXPECT_EQ(Tool("cgctl", args), expected) << "again";
        // Clean content is answered from the cache the second time; content that matched a rule
        // is scanned again (its incident and notice come from the scan).
        EXPECT_EQ(Hits() - hits, clean ? 1u : 0u) << tree_.Log();
      }
    }
  }
}

TEST_F(VerdictCacheTest, WhatCouldChangeTheAnswerMissesTheCache) {
  // A policy push: clean under the first policy, blocked under the second.
  const std::string memo = tree_.dir().Write("memo.txt", "the harbour memo");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", memo}), "pass");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", memo}), "pass");
  ASSERT_EQ(Hits(), 1u);
  Push(kPolicyB);
  EXPECT_EQ(Tool("cgctl", {"print", "--file", memo}), "block");
  Push(kPolicyA);
  EXPECT_EQ(Tool("cgctl", {"print", "--file", memo}), "pass");  // scanned: a new policy
  EXPECT_EQ(Hits(), 1u);

  // One changed byte, same size and name.
  const std::string letter = tree_.dir().Write("letter.txt", "the orchiX letter");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", letter}), "pass");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", letter}), "pass");
  EXPECT_EQ(Hits(), 2u);
  tree_.dir().Write("letter.txt", "the orchid letter");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", letter}), "block");
  EXPECT_EQ(Tool("cgctl", {"im", "--client", "QQ", "--message", "see you at 12"}), "pass");
  EXPECT_EQ(Tool("cgctl", {"im", "--client", "QQ", "--message", "see you at 13"}), "pass");
  EXPECT_EQ(Hits(), 2u);

  // Another channel: printed clean (and kept), copied blocked.
  EXPECT_EQ(Tool("cgctl", {"print", "--file", memo}), "pass");
  EXPECT_EQ(Hits(), 3u);
  EXPECT_EQ(Tool("cgctl", {"file-access", memo}), "block");
  EXPECT_EQ(Hits(), 3u);

  // A grant lets a blocked file pass by its uses, never by a kept verdict: when they are used
  // up it is blocked again.
  const std::string plan = tree_.dir().Write("plan.txt", "the orchid plan, released twice");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", plan}), "block");
  const std::string added =
      Tool("dlpagent", {"grant", "add", "--staff", "1001", "--file", plan, "--count", "2"});
  ASSERT_NE(added.find("granted"), std::string::npos) << added;
  EXPECT_EQ(Tool("cgctl", {"print", "--file", plan}), "pass");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", plan}), "pass");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", plan}), "block");
  EXPECT_EQ(Hits(), 3u);
}

// "orchid" blocks on print, copies and burns; "harbour" on copies only; "lunch" on copies made by
// copier.exe only.
const char* kPolicyC = R"({
  "rules": [
    {"name": "r_orchid", "type": "keyword", "keywords": ["orchid"]},
    {"name": "r_harbour", "type": "keyword", "keywords": ["harbour"]},
    {"name": "r_ask", "type": "keyword", "keywords": ["lunch"]}
  ],
  "targets": [
    {"name": "t_orchid", "severity": 3, "channels": ["PRINT", "FILE_ACCESS", "CDROM"], "condition": "r_orchid"},
    {"name": "t_harbour", "severity": 3, "channels": ["FILE_ACCESS"], "condition": "r_harbour"},
    {"name": "t_copier", "severity": 3, "channels": ["FILE_ACCESS"], "processes": ["copier.exe"], "condition": "r_ask"}
  ]
})";

TEST_F(VerdictCacheTest, AFileCleanOnOneChannelIsAnsweredOnChannelsThePolicyTreatsAlike) {
  // Each step sends the document of its case; "from cache" when the policy's targets treat its
  // channel (and process) as they treated a channel the document was found clean on before.
  struct Step {
    std::vector<std::string> args;  // "DOC" stands for the document
    const char* expected;
    bool fromCache;
  };
  struct Case {
    const char* name;
    const char* policy;
    const char* text;
    std::vector<Step> steps;
  } cases[] = {
      {"every target names every channel",
       kPolicyB,
       "the quarterly lunch menu",
       {{{"file-access", "DOC"}, "pass", false},
        {{"print", "--file", "DOC"}, "pass", true},
        {{"file-access", "--burn", "DOC"}, "pass", true}}},
      {"passes on print and burns, blocked on copies",
       kPolicyC,
       "the harbour memo",
       {{{"print", "--file", "DOC"}, "pass", false},
        {{"file-access", "--burn", "DOC"}, "pass", true},
        {{"file-access", "DOC"}, "block", false},
        {{"print", "--file", "DOC"}, "pass", true}}},
      {"blocked for one copying process only",
       kPolicyC,
       "the lunch menu",
       {{{"file-access", "--process", "C:\\Tools\\notepad.exe", "DOC"}, "pass", false},
        {{"file-access", "--process", "C:\\Tools\\copier.exe", "DOC"}, "block", false},
        {{"file-access", "--process", "D:\\other\\notepad.exe", "DOC"}, "pass", true},
        {{"print", "--file", "DOC"}, "pass", false},
        {{"file-access", "--burn", "DOC"}, "pass", true}}},
  };
  doccorpus::Writer writer;
  const std::string conf = tree_.Path("conf/agent.conf");
  const std::string withCache = ReadFile(conf);
  int serial = 0;
  for (const auto& c : cases) {
    Push(c.policy);
    const std::string doc = doccorpus::Docx(writer, "doc" + std::to_string(serial++) + ".docx",
                                            {c.text, "with the usual remarks"});
    ASSERT_FALSE(doc.empty()) << c.name;
    auto send = [&](const Step& step) {
      std::vector<std::string> args = step.args;
      for (auto& a : args) {
        if (a == "DOC") a = doc;
      }
      const std::string answer = Tool("cgctl", args);
      // A copy of the same file within a second repeats the last copy's answer: wait it out.
      std::this_thread::sleep_for(1100ms * (args[0] == "file-access"));
      return answer;
    };
    std::vector<std::string> cached;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(c.name) + ": " + step.args[0] + " " + step.args[1]);
      const size_t hits = Hits();
      cached.push_back(send(step));
      EXPECT_EQ(cached.back(), step.expected);
      EXPECT_EQ(Hits() - hits, step.fromCache ? 1u : 0u) << tree_.Log();
    }
    // The same steps with the cache turned off: every answer is a fresh scan's, and the same.
    std::ofstream(conf, std::ios::app) << "\n[dlp]\nverdict_cache_entries = 0\n";
    ASSERT_NE(Tool("dlpagent", {"cache", "clear", "--json"}).find("\"enabled\":false"),
              std::string::npos);
    const size_t hits = Hits();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(send(c.steps[i]), cached[i]) << c.name << ", step " << i << ", fresh";
    }
    EXPECT_EQ(Hits(), hits);
    std::ofstream(conf, std::ios::trunc) << withCache;
    ASSERT_NE(Tool("dlpagent", {"cache", "clear", "--json"}).find("\"enabled\":true"),
              std::string::npos);
  }
}

TEST_F(VerdictCacheTest, AReleasedFileIsKnownByItsBytes) {
  // The file's send-count keys are kept from its first send: a grant added later is found by
  // them, and a file whose bytes changed is looked up by its own keys.
  const std::string plan = tree_.dir().Write("plan.txt", "the orchid plan, released for now");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", plan}), "block");
  const std::string added =
      Tool("dlpagent", {"grant", "add", "--staff", "1001", "--file", plan, "--count", "5"});
  ASSERT_NE(added.find("granted"), std::string::npos) << added;
  EXPECT_EQ(Tool("cgctl", {"print", "--file", plan}), "pass");
  struct Case {
    const char* name;
    const char* bytes;
    const char* expected;
  } cases[] = {
      {"one byte changed, same size", "the orchid plan, released for noW", "block"},
      {"a byte added", "the orchid plan, released for now.", "block"},
      {"the released bytes again", "the orchid plan, released for now", "pass"},
  };
  for (const auto& c : cases) {
    tree_.dir().Write("plan.txt", c.bytes);
    EXPECT_EQ(Tool("cgctl", {"print", "--file", plan}), c.expected) << c.name;
  }
  EXPECT_EQ(Hits(), 0u);
}

TEST_F(VerdictCacheTest, AScanThatCouldNotReadEverythingIsNeverKept) {
  // Incomplete scans pass by the setting here, and each send is scanned (and noted) again.
  const std::string conf = tree_.Path("conf/agent.conf");
  std::ofstream(conf, std::ios::app) << "\n[dlp]\nincomplete_scan = pass\n";
  ArchiveFolder files;
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) {
    many.push_back("m" + std::to_string(i) + ".txt");
    files.Member(many.back(), "lunch menu\n");
  }
  const std::string slow = files.Archive("slow.7z", many);
  std::string letters(256u << 10, 'a');
  uint32_t state = 7;
  for (char& c : letters) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  const std::string large = tree_.dir().Write("letters.txt", letters);
  ASSERT_FALSE(slow.empty());
  struct Case {
    const char* name;
    const char* engineConf;
    std::string path;
  } cases[] = {
      {"time budget", R"({"limits": {"max_scan_seconds": 0.001}})", slow},
      {"total size", R"({"limits": {"max_total_bytes": 65536}})", large},
  };
  for (const auto& c : cases) {
    std::ofstream(tree_.Path("dlpsdk/conf/vndlp.conf"), std::ios::trunc) << c.engineConf;
    Push(kPolicyA);  // the engine reads its limits at the load
    for (const char* command : {"print", "file-access"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      const size_t noted = Count(tree_.Log(), "could not be read in full");
      for (int send = 0; send < 2; ++send) {
        std::vector<std::string> args = {command, c.path};
        if (args[0] == "print") args.insert(args.begin() + 1, "--file");
        EXPECT_EQ(Tool("cgctl", args), "pass");
        std::this_thread::sleep_for(1100ms * (args[0] == "file-access"));
      }
      EXPECT_EQ(Count(tree_.Log(), "could not be read in full") - noted, 2u) << tree_.Log();
    }
  }
  EXPECT_EQ(Hits(), 0u);
}

TEST_F(VerdictCacheTest, AConfirmationRuleAsksEveryTime) {
  // Three sends, each answered by a scripted window (pass, block, pass): every one must ask and
  // take its own answer, nothing left queued.
  auto askThreeTimes = [&](const std::vector<std::string>& send, std::chrono::milliseconds gap) {
    for (const char* answer :
         {R"({"res":"1","reason":"first"})", R"({"res":"0","reason":"second"})",
          R"({"res":"1","reason":"third"})"}) {
      SCOPED_TRACE(answer);
      ASSERT_NE(Tool("dlpagent", {"popup", "script", "--type", "2", "--answer", answer}), "");
      const std::string expected =
          std::string(answer).find("\"1\"") != std::string::npos ? "pass" : "block";
      EXPECT_EQ(Tool("cgctl", send), expected);
      std::this_thread::sleep_for(gap);
      EXPECT_EQ(Tool("dlpagent", {"popup", "list"}).find("reason"), std::string::npos);
    }
  };
  askThreeTimes({"im", "--client", "QQ", "--message", "askword please"}, 0ms);
  EXPECT_EQ(Hits(), 0u);
  EXPECT_EQ(Count(tree_.Log(), "scan end:content hit,need user confirm."), 3u);

  // A copied document that asks: decided on what the engine kept of it after the first copy, and
  // still asking (and taking the answer) every time.
  Push(R"({
    "rules": [{"name": "r_ask", "type": "keyword", "keywords": ["askword"]}],
    "targets": [{"name": "t_ask", "severity": 2, "channels": ["FILE_ACCESS"], "condition": "r_ask"}]
  })");
  doccorpus::Writer writer;
  const std::string doc = doccorpus::Docx(writer, "ask.docx", {"the askword memo"});
  ASSERT_FALSE(doc.empty());
  // A copy of the same file within a second repeats the last copy's answer: each waits it out.
  askThreeTimes({"file-access", doc}, 1100ms);
  EXPECT_EQ(Count(tree_.Log(), "scan end:content hit,need user confirm."), 6u);
  EXPECT_NE(Tool("dlpagent", {"cache", "stats", "--json"}).find("\"match_hits\":2}"),
            std::string::npos);
  EXPECT_EQ(Hits(), 0u);
}

TEST_F(VerdictCacheTest, StatsAndClearThroughDlpagent) {
  EXPECT_EQ(Tool("cgctl", {"im", "--client", "QQ", "--message", "hello"}), "pass");
  EXPECT_EQ(Tool("cgctl", {"im", "--client", "QQ", "--message", "hello"}), "pass");
  const std::string stats = Tool("dlpagent", {"cache", "stats", "--json"});
  EXPECT_NE(stats.find("\"entries\":1,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"hits\":1,"), std::string::npos) << stats;
  EXPECT_NE(Tool("dlpagent", {"cache", "stats"}).find("entries:      1 of"), std::string::npos);
  const std::string cleared = Tool("dlpagent", {"cache", "clear", "--json"});
  EXPECT_NE(cleared.find("\"entries\":0,"), std::string::npos) << cleared;
  EXPECT_NE(cleared.find("\"clears\":1"), std::string::npos) << cleared;
  EXPECT_EQ(Tool("cgctl", {"im", "--client", "QQ", "--message", "hello"}), "pass");
  EXPECT_EQ(Hits(), 1u);  // scanned again after the clear
  int status = 0;
  RunTool(tree_, "dlpagent", {"cache", "bogus"}, &status);
  EXPECT_EQ(status, 2);

  // Another account may send the hooks' commands but neither read nor clear the cache.
  SecondAccount account("cgt22cache");
  if (!account.made()) GTEST_SKIP() << "needs root to add a second account";
  for (const std::string& folder : {tree_.dir().path(), tree_.Path("var"), tree_.Path("var/run")}) {
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
  }
  const std::string socket = tree_.Path("var/run/dlphostdata.sock");
  EXPECT_EQ(account.Run([&] {
    cg_rpc_client* client = cg_rpc_client_create(socket.c_str(), nullptr, 30000, nullptr);
    if (client == nullptr) return 1;
    char reply[256] = {};
    uint32_t length = sizeof(reply);
    const int result = cg_rpc_command1(client, 10002, "clear", 5, nullptr, 0, reply, &length);
    cg_rpc_client_destroy(client);
    return result == 5 && reply[0] == 0 ? 0 : 2;
  }),
            0);
  EXPECT_NE(Tool("dlpagent", {"cache", "stats", "--json"}).find("\"clears\":1,"),
            std::string::npos);
}

// The incidents in the spool, oldest first: each one's record without the fields that name the
// send rather than the content (its id and times), then its explanation. Read through the spool,
// which lists every incident answered before it looked.
std::vector<std::string> IncidentContents(const std::string& folder) {
  reportcourier::CIncidentSpool spool(folder);
  std::vector<std::string> contents;
  for (const std::string& id : spool.List()) {  // ids sort by arrival
    cg::Result<reportcourier::SpoolEntry> entry = spool.Read(id);
    rapidjson::Document record;
    if (entry.ok()) record.Parse(entry->logText.c_str());
    if (!entry.ok() || !record.IsObject() || !record.HasMember("fields") ||
        !record["fields"].IsArray()) {
      contents.push_back("unreadable record " + id);
      continue;
    }
    std::string text;
    for (const auto& field : record["fields"].GetArray()) {
      const std::string name = field["name"].GetString();
      if (name == "event_id" || name == "create_time" || name == "event_time") continue;
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      field.Accept(writer);
      text += std::string(buffer.GetString(), buffer.GetSize()) + "\n";
    }
    cg::Result<std::string> explanation = spool.ReadExplanation(id);
    contents.push_back(text + (explanation.ok() ? *explanation : std::string()));
  }
  return contents;
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

TEST_F(VerdictCacheTest, ADocumentThatHitIsReportedOnEverySendAsItWasTheFirstTime) {
  doccorpus::Writer writer;
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> args;  // "DOC" stands for the document
  } cases[] = {
      {"printed docx",
       doccorpus::Docx(writer, "plan.docx",
                       {"the budget for the year", "the orchid plan", "orchid again"}),
       {"print", "--file", "DOC"}},
      {"printed pdf",
       writer.File("plan.pdf", doccorpus::Pdf({{"first page"}, {"the orchid figures"}})),
       {"print", "--file", "DOC"}},
      {"copied docx",
       doccorpus::Docx(writer, "harbour.docx", {"the harbour plan"}),
       {"file-access", "DOC"}},
  };
  const std::string spool = tree_.Path("var/spool/incidents");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty());
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "DOC") a = c.path;
    }
    const size_t before = IncidentContents(spool).size();
    for (int send = 0; send < 3; ++send) {
      EXPECT_EQ(Tool("cgctl", args), "block") << "send " << send;
      // A copy of the same file within a second repeats the last copy's answer: wait it out.
      std::this_thread::sleep_for(1100ms * (args[0] == "file-access"));
    }
    const std::vector<std::string> contents = IncidentContents(spool);
    ASSERT_EQ(contents.size(), before + 3) << tree_.Log();
    const std::string& first = contents[before];
    EXPECT_NE(first.find(Md5Hex(ReadFile(c.path))), std::string::npos) << first;
    EXPECT_NE(first.find("\"matches\""), std::string::npos) << first;  // positions and snippets
    EXPECT_EQ(contents[before + 1], first);
    EXPECT_EQ(contents[before + 2], first);
  }
  const std::string stats = Tool("dlpagent", {"cache", "stats", "--json"});
  EXPECT_NE(stats.find("\"document_hits\":6,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"match_hits\":6}"), std::string::npos) << stats;
  EXPECT_NE(Tool("dlpagent", {"cache", "stats"}).find("6 not matched again"), std::string::npos);
  EXPECT_EQ(Hits(), 0u);  // each send was decided by a scan, on what was kept of the first
}

TEST_F(VerdictCacheTest, ADocumentThatHitIsNotExtractedAgainAndStillBlocksAndReportsEveryTime) {
  doccorpus::Writer writer;
  const std::string plan =
      doccorpus::Docx(writer, "plan.docx", {"the budget for the year", "the orchid plan"});
  auto incidents = [&] {
    const std::string list = Tool("dlpagent", {"incidents", "list"});  // one line each
    return list.empty() ? 0 : Count(list, "\n") + 1;
  };
  const size_t before = incidents();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Tool("cgctl", {"print", "--file", plan}), "block");
    EXPECT_EQ(incidents(), before + i + 1);
  }
  const std::string stats = Tool("dlpagent", {"cache", "stats", "--json"});
  EXPECT_NE(stats.find("\"documents\":1,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"document_hits\":2,"), std::string::npos) << stats;
  EXPECT_EQ(Hits(), 0u);  // each print was scanned: only its extraction was saved
}

TEST_F(VerdictCacheTest, AnArchiveMemberSeenBeforeIsNotExtractedAgain) {
  ArchiveFolder files;
  files.Member("menu.txt", "the lunch menu for friday\n");
  files.Member("notes.txt", "notes of the weekly meeting\n");
  files.Member("plan.txt", "the orchid plan\n");
  const std::string first = files.Archive("first.zip", {"menu.txt"});
  const std::string second = files.Archive("second.zip", {"menu.txt", "notes.txt"});
  const std::string third = files.Archive("third.zip", {"notes.txt", "plan.txt"});
  EXPECT_EQ(Tool("cgctl", {"print", "--file", first}), "pass");
  EXPECT_EQ(Tool("cgctl", {"print", "--file", second}), "pass");  // menu.txt is left out
  std::string stats = Tool("dlpagent", {"cache", "stats", "--json"});
  EXPECT_NE(stats.find("\"members\":2,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"member_hits\":1,"), std::string::npos) << stats;
  // The known member is left out, the new one is read and blocks.
  EXPECT_EQ(Tool("cgctl", {"print", "--file", third}), "block");
  stats = Tool("dlpagent", {"cache", "stats", "--json"});
  EXPECT_NE(stats.find("\"member_hits\":2,"), std::string::npos) << stats;
  EXPECT_NE(Tool("dlpagent", {"cache", "stats"}).find("archive members known clean: 2 of 4096"),
            std::string::npos);

  // A policy load and a clear both forget them.
  Push(kPolicyB);
  stats = Tool("dlpagent", {"cache", "stats", "--json"});
  EXPECT_NE(stats.find("\"members\":0,"), std::string::npos) << stats;
  EXPECT_EQ(Tool("cgctl", {"print", "--file", second}), "pass");
  EXPECT_NE(Tool("dlpagent", {"cache", "stats", "--json"}).find("\"members\":2,"),
            std::string::npos);
  EXPECT_NE(Tool("dlpagent", {"cache", "clear", "--json"}).find("\"members\":0,"),
            std::string::npos);
}

}  // namespace
}  // namespace cg::testing
