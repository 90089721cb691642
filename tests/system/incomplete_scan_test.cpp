// Content the engine cannot read in full, through the installed host: archives past each limit
// are decided by the agent's "[dlp] incomplete_scan" setting (block when it is not set, pass when
// it says so), a hit in what was read still blocks, and the incident names what was not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostProcess.h"

namespace cg::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kPolicy = R"({
  "rules": [{"name": "r_secret", "type": "keyword", "keywords": ["topsecret"]}],
  "targets": [{"name": "t_out", "severity": 3, "channels": ["FILE_ACCESS"], "condition": "r_secret"}]
})";
const char* kNames = R"([{"key": "r_secret", "value": {"name": "Secrets", "type": "content"}}])";
const char* kActions =
    R"([{"strrulename": "Secrets", "actionlist": [{"iaciontype": 3, "strcontext": "no secrets"}]}])";

class IncompleteScanEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    baseConf_ = ReadFile(tree_.Path("conf/agent.conf"));
    host_ = std::make_unique<HostProcess>(tree_,
                                          std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(host_->WaitForLog("dlphostdata loaded channelguardmod.")) << host_->Stderr();
    envelope_ = tree_.dir().Write("envelope.json", Envelope(kPolicy, kNames, kActions));
    ASSERT_TRUE(LoadPolicy("{}"));
  }
  void TearDown() override {
    if (host_ != nullptr) EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
  }

  // Writes the engine's configuration and loads the policy again (the engine reads it then).
  bool LoadPolicy(const std::string& engineConf) {
    std::ofstream(tree_.Path("dlpsdk/conf/vndlp.conf"), std::ios::trunc) << engineConf;
    const size_t before = Count("the initialization policy was successful.");
    // The RPC server starts right after the attach line: retry while it is not reachable.
    for (int i = 0; i < 100 && Tool("cgctl", {"policy", envelope_}).rfind("loaded ", 0) != 0; ++i)
      std::this_thread::sleep_for(50ms);
    return Eventually([&] { return Count("the initialization policy was successful.") > before; });
  }
  // The agent's setting (empty: the key is not written), replaced by rename as tools do.
  void SetIncompleteScan(const std::string& value) {
    const std::string text =
        baseConf_ + (value.empty() ? "" : "\n[dlp]\nincomplete_scan = " + value + "\n");
    const std::string tmp = tree_.Path("conf/agent.conf.tmp");
    std::ofstream(tmp, std::ios::trunc) << text;
    fs::rename(tmp, tree_.Path("conf/agent.conf"));
  }
  std::string Tool(const std::string& tool, const std::vector<std::string>& args) {
    return RunTool(tree_, tool, args);
  }
  size_t Count(const std::string& part) const {
    const std::string log = tree_.Log();
    size_t n = 0;
    for (size_t p = log.find(part); p != std::string::npos; p = log.find(part, p + 1)) ++n;
    return n;
  }
  static bool Eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  // Every spooled incident, one after the other.
  std::string Spool() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tree_.Path("var/spool/incidents"), ec)) {
      if (e.is_regular_file()) all += ReadFile(e.path().string()) + "\n";
    }
    return all;
  }

  AgentTreeCopy tree_;
  std::unique_ptr<HostProcess> host_;
  std::string baseConf_;
  std::string envelope_;
  ArchiveFolder files_;
};

TEST_F(IncompleteScanEndToEnd, ArchivesPastALimitAreDecidedByTheSetting) {
  // The keyword in the first bytes of a member cut at the ratio limit.
  files_.Member("plan.txt", "the topsecret plan" + std::string(3u << 20, ' '));
  const std::string spaces = files_.Archive("spaces.zip", {"plan.txt"});
  // A member that unpacks past the ratio limit, with nothing in what was read.
  files_.Member("zeros.bin", std::string(16u << 20, '\0'));
  const std::string bomb = files_.Archive("zeros.zip", {"zeros.bin"});
  // 30 archives, each in the next; the keyword at the bottom.
  files_.Member("deep0.txt", "the topsecret word\n");
  std::string deep = files_.Archive("d0.zip", {"deep0.txt"});
  for (int level = 1; level < 30; ++level) {
    const std::string inner = "d" + std::to_string(level - 1) + ".zip";
    fs::copy_file(deep, files_.Dir().Sub("in/" + inner));
    deep = files_.Archive("d" + std::to_string(level) + ".zip", {inner});
  }
  // More members than an archive may have extracted (1000).
  std::vector<std::string> many;
  for (int i = 0; i < 1001; ++i) {
    many.push_back("m" + std::to_string(i) + ".txt");
    files_.Member(many.back(), "filler\n");
  }
  const std::string crowd = files_.Archive("crowd.zip", many);
  // 16 x 16 x 16 x 16 archives of 1 GiB each.
  const std::string nest = files_.NestedBomb("42.zip", 4, 16, 1ull << 30);
  // A 7z whose member list is encrypted, scanned without the password (prompting is off).
  files_.Member("locked.txt", "harmless\n");
  const std::string locked = files_.Archive("locked.7z", {"locked.txt"}, {"-pkey-123", "-mhe=on"});
  // More than a scan may read in all (set to 3 MiB below): letters that barely pack.
  std::string letters(3u << 20, 'a');
  uint32_t state = 7;
  for (char& c : letters) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  files_.Member("letters.txt", letters);
  const std::string large = files_.Archive("large.zip", {"letters.txt"});
  // Many members, to outlast a scan budget of a millisecond.
  files_.Member("harmless.txt", "lunch menu\n");
  const std::string slow =
      files_.Archive("slow.7z", std::vector<std::string>(many.begin(), many.begin() + 200));
  for (const std::string& made : {spaces, bomb, deep, crowd, nest, locked, large, slow})
    ASSERT_FALSE(made.empty());

  struct Case {
    const char* name;
    const char* engineConf;
    std::string path;
    std::string reason;  // in the incident
    bool hit;            // blocked whatever the setting says
  };
  const Case cases[] = {
      {"keyword before the ratio cut", "{}", spaces, "unpacks past the ratio limit", true},
      {"ratio", "{}", bomb, "unpacks past the ratio limit", false},
      {"30-deep nesting", "{}", deep, "depth limit 8 reached", false},
      {"member count", "{}", crowd, "member limit 1000 reached", false},
      {"42.zip-style nest", "{}", nest, "may unpack in all", false},
      {"encrypted member list", "{}", locked, "its member list is encrypted", false},
      {"total size", R"({"limits": {"max_total_bytes": 3145728}})", large, "total limit", false},
      {"time budget", R"({"limits": {"max_scan_seconds": 0.001}})", slow, "time", false},
  };
  std::string loadedConf = "{}";
  for (const char* setting : {"", "pass"}) {
    SetIncompleteScan(setting);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", incomplete_scan=" + setting);
      if (loadedConf != c.engineConf) {
        ASSERT_TRUE(LoadPolicy(c.engineConf)) << tree_.Log();
        loadedConf = c.engineConf;
      }
      ASSERT_EQ(Tool("dlpagent", {"incidents", "purge"}).find("usage"), std::string::npos);
      const bool blocked = c.hit || std::string(setting) != "pass";
      EXPECT_EQ(Tool("cgctl", {"file-access", c.path}), blocked ? "block" : "pass") << tree_.Log();
      EXPECT_TRUE(Eventually([&] {
        const std::string spool = Spool();
        return spool.find("scan_incomplete") != std::string::npos &&
               spool.find(c.reason) != std::string::npos;
      })) << Spool();
    }
  }
  // The decision and its reason are in the log.
  EXPECT_GT(Count("could not be read in full"), 0u);
  EXPECT_GT(Count("incomplete_scan=block."), 0u);
  EXPECT_GT(Count("incomplete_scan=pass."), 0u);
}

TEST_F(IncompleteScanEndToEnd, TheUserIsToldOrAskedAboutWhatCouldNotBeRead) {
  files_.Member("zeros.bin", std::string(16u << 20, '\0'));
  const std::string first = files_.Archive("zeros1.zip", {"zeros.bin"});
  const std::string second = files_.Archive("zeros2.zip", {"zeros.bin"});
  const std::string third = files_.Archive("zeros3.zip", {"zeros.bin"});
  ASSERT_FALSE(third.empty());
  // Blocked by default, with a notice that says why.
  EXPECT_EQ(Tool("cgctl", {"file-access", first}), "block");
  EXPECT_TRUE(Eventually([&] {
    return ReadFile(tree_.Path("var/log/notices.log")).find("could not be checked in full") !=
           std::string::npos;
  })) << ReadFile(tree_.Path("var/log/notices.log"));
  // With confirm, the user's answer decides.
  SetIncompleteScan("confirm");
  const auto script = [&](const std::string& answer) {
    ASSERT_NE(Tool("dlpagent", {"popup", "script", "--type", "2", "--answer", answer}), "");
  };
  script(R"({"res":"1","reason":"it is a disk image"})");
  EXPECT_EQ(Tool("cgctl", {"file-access", second}), "pass");
  script(R"({"res":"0","reason":"not sure"})");
  EXPECT_EQ(Tool("cgctl", {"file-access", third}), "block");
  EXPECT_GT(Count("incomplete_scan=confirm."), 1u);
  EXPECT_GT(Count("scan end:user reason ---> it is a disk image"), 0u);
}

}  // namespace
}  // namespace cg::testing
