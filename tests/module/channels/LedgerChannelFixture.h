// The world of the file-access and print tests that involve released files or encrypted archives:
// one agent root for the whole test process (the framework and the ledger read it once), with the
// real framework (KORBase.so), the real SendTally.so, 7z.so and NoticeWinUi.so below it, the user
// 1001 in its configuration and a shared-memory prefix of its own. Each test gets a fresh policy
// store, an empty grant database, no settings block, and the module's log lines.
#ifndef CG_TESTS_CHANNELS_LEDGERCHANNELFIXTURE_H_
#define CG_TESTS_CHANNELS_LEDGERCHANNELFIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "GrantStore.h"
#include "sections/SettingsBlock.h"
#include "sections/SharedSwitchPublisher.h"
#include "sections/SwitchBlock.h"
#include "ledger/SendKeyHasher.h"
#include "platform/Config.h"
#include "platform/SharedMemory.h"
#include "policy/PolicyStore.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "tests/agent/KorBaseTestTree.h"
#include "tests/module/channels/ChannelFixture.h"

namespace cg::testing {

inline const std::string& LedgerWorldRoot() {
  static const std::string root = [] {
    unsetenv("DISPLAY");  // the password window never reaches a desktop: scripted or refused
    unsetenv("WAYLAND_DISPLAY");
    const std::string r = kortest::Tree().root;  // loads the framework with this root
    namespace fs = std::filesystem;
    const std::string tree = std::getenv("CG_TREE");
    fs::create_directories(r + "/dlpsdk/conf");
    fs::create_directories(r + "/dlpsdk/x86");
    fs::create_directories(r + "/dlp/x86");
    fs::create_directories(r + "/dlp/workflow");
    fs::create_symlink(tree + "/dlpsdk/x86/7z.so", r + "/dlpsdk/x86/7z.so");
    fs::create_symlink(tree + "/dlp/workflow/NoticeWinUi.so", r + "/dlp/workflow/NoticeWinUi.so");
    kortest::RewriteFile(r + "/conf/platform.conf",
                         "shm_prefix = cgled" + std::to_string(getpid()) + "_\n");
    kortest::RewriteFile(r + "/conf/agent.conf", "[base]\nuser_infos_staff_id = 1001\n");
    kortest::RewriteFile(r + "/dlpsdk/conf/vndlp.conf", "{}");
    fs::create_symlink(tree + "/dlp/x86/SendTally.so", r + "/dlp/x86/SendTally.so");
    platform::ReloadConfigForTesting();
    return r;
  }();
  return root;
}

class LedgerChannelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = LedgerWorldRoot();
    auto opened = sendtally::CGrantStore::Open(sendtally::GrantDatabasePath(root_));
    ASSERT_TRUE(opened.ok()) << opened.status().ToString();
    grants_ = std::move(*opened);
    auto all = grants_->List(std::nullopt);
    ASSERT_TRUE(all.ok()) << all.status().ToString();
    for (const auto& g : *all) (void)grants_->RevokeById(g.id);
    platform::RemoveSharedMemory(SettingsBlock::kSectionName);
    SetLogSinkForTesting([this](int level, std::u16string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, Utf16ToUtf8(line)});
    });
  }
  void TearDown() override {
    SetLogSinkForTesting(nullptr);
    platform::RemoveSharedMemory(SettingsBlock::kSectionName);
    platform::RemoveSharedMemory(SwitchBlock::kSectionName);
  }

  bool LoadPolicy(const std::string& envelope,
                  vndlp::wrapper::PFuncScanCompleted completed = &ScanCompletedHook) {
    return store_.Load(envelope, nullptr, completed, root_ + "/dlpsdk/conf/").ok();
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    static int counter = 0;
    const std::string path = root_ + "/files/" + std::to_string(counter++) + "-" + name;
    std::filesystem::create_directories(root_ + "/files");
    kortest::RewriteFile(path, content);
    return path;
  }
  // Releases the file for user 1001 `count` times.
  void Release(const std::string& path, int32_t count) {
    sendtally::Grant g;
    g.staffId = 1001;
    g.remaining = count;
    g.keys = Keys(path);
    const Status put = grants_->Put(g);
    ASSERT_TRUE(put.ok()) << put.ToString();
  }
  // The uses left: what the database answers for the file.
  int32_t UsesLeft(const std::string& path) { return grants_->RemainingUses(1001, Keys(path)); }
  static sendtally::SendKeys Keys(const std::string& path) {
    SendKeyHasher hasher;
    EXPECT_TRUE(HashFileKeys(path, &hasher));
    return {hasher.Key1k(), hasher.Key63k(), hasher.KeyRemain()};
  }
  void PublishSettings(uint8_t timeLimitSwitch, float scanTimeSeconds, int64_t bigFileLimit = 0) {
    SettingsBlock image;
    image.SetTimeLimitSwitch(timeLimitSwitch);
    image.SetScanTimeSeconds(scanTimeSeconds);
    image.SetBigFileLimit(bigFileLimit);
    const Status published = PublishSettingsBlock(image, {});
    ASSERT_TRUE(published.ok()) << published.message();
  }

  bool Logged(const std::string& text) { return !LinesWith(text).empty(); }
  std::vector<std::pair<int, std::string>> LinesWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<int, std::string>> found;
    for (const auto& l : lines_) {
      if (l.second.find(text) != std::string::npos) found.push_back(l);
    }
    return found;
  }
  void ClearLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  std::string root_;
  std::unique_ptr<sendtally::CGrantStore> grants_;
  PolicyStore store_;
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

// 加白文件计数减1：1kmd5=
inline const std::string kReleasedPassLine =
    "\xE5\x8A\xA0\xE7\x99\xBD\xE6\x96\x87\xE4\xBB\xB6\xE8\xAE\xA1\xE6\x95\xB0\xE5\x87\x8F"
    "1\xEF\xBC\x9A"
    "1kmd5=";

}  // namespace cg::testing

#endif  // CG_TESTS_CHANNELS_LEDGERCHANNELFIXTURE_H_
