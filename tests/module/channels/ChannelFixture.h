// A controller test's world: a private agent root (its own shared-memory prefix), a policy store
// loaded from an envelope, and the module's log lines.
#ifndef CG_TESTS_CHANNELS_CHANNELFIXTURE_H_
#define CG_TESTS_CHANNELS_CHANNELFIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "sections/SettingsBlock.h"
#include "sections/SharedSwitchPublisher.h"
#include "platform/Config.h"
#include "platform/SharedMemory.h"
#include "policy/PolicyStore.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/testutil/TempDir.h"
#include "tests/testutil/Utf16Le.h"

namespace cg::testing {

// Points the platform configuration at a temporary folder and captures what the module logs, so a
// test can load a policy, drive a controller and then check the lines it produced. SetUp writes
// the configuration before reloading it and then installs a log sink that appends to lines_.
// TearDown undoes this while the test's own prefix is still configured. The sink and the log
// helpers share lines_ under mutex_.
class ChannelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id separates parallel test processes and the counter separates tests within one:
    // process 4321 gets "cgtest4321_0_", then "cgtest4321_1_".
    prefix_ = "cgtest" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_";
    root_.Write("conf/platform.conf", "shm_prefix = " + prefix_ + "\n");
    setenv("CG_AGENT_ROOT", root_.path().c_str(), 1);
    platform::ReloadConfigForTesting();
    root_.Write("dlpsdk/conf/vndlp.conf", "{}");
    SetLogSinkForTesting([this](int level, std::u16string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, Utf16ToUtf8(line)});
    });
  }
  void TearDown() override {
    // The sink captures this, so it must be gone before the fixture is destroyed.
    SetLogSinkForTesting(nullptr);
    // Must precede the reload below, after which this test's shm_prefix is no longer configured.
    platform::RemoveSharedMemory(SettingsBlock::kSectionName);
    unsetenv("CG_AGENT_ROOT");
    platform::ReloadConfigForTesting();
  }

  bool LoadPolicy(const std::string& envelope) {
    return store_.Load(envelope, nullptr, &ScanCompletedHook, root_.Sub("dlpsdk/conf/")).ok();
  }
  // Starts from a fresh block, so settings other than these two keep their defaults. A failed
  // assertion leaves only this helper, not the calling test.
  void PublishBigFileLimit(int64_t limit, std::u16string action = u"") {
    SettingsBlock image;
    image.SetBigFileLimit(limit);
    image.SetBigFileAction(action);
    const Status published = PublishSettingsBlock(image, {});
    ASSERT_TRUE(published.ok()) << published.message();
  }
  // Matches a substring at any log level, among lines since the last ClearLines.
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.second.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void ClearLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  TempDir root_;
  std::string prefix_;
  PolicyStore store_;
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

// A request JSON with the given fields (already JSON-quoted values are not needed: plain texts).
inline std::string Request(const std::vector<std::pair<std::string, std::string>>& fields) {
  // Nothing is escaped, so texts must hold no quotes or backslashes. Fields a=x and b=y give
  // {"a":"x","b":"y"}; no fields give {}.
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ",";
    out += "\"" + fields[i].first + "\":\"" + fields[i].second + "\"";
  }
  return out + "}";
}

}  // namespace cg::testing

#endif  // CG_TESTS_CHANNELS_CHANNELFIXTURE_H_
