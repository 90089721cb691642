// The world of the encrypted-archive tests: one agent root per test process with the real
// framework (KORBase.so), the tree's 7z.so link and NoticeWinUi.so linked below it, and helpers
// to queue scripted answers for the password window and to see the module's log lines.
#ifndef CG_TESTS_ARCHIVE_ARCHIVEWORLD_H_
#define CG_TESTS_ARCHIVE_ARCHIVEWORLD_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ScriptedAnswers.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "tests/agent/KorBaseTestTree.h"

namespace cg::testing {

inline const std::string& ArchiveWorldRoot() {
  static const std::string root = [] {
    unsetenv("DISPLAY");  // the password window never reaches a desktop: scripted or refused
    unsetenv("WAYLAND_DISPLAY");
    const std::string r = kortest::Tree().root;  // loads the framework with this root
    namespace fs = std::filesystem;
    const std::string tree = std::getenv("CG_TREE");
    kortest::RewriteFile(r + "/conf/platform.conf",
                         "shm_prefix = cgarc" + std::to_string(getpid()) + "_\n");
    fs::create_directories(r + "/dlpsdk/x86");
    fs::create_directories(r + "/dlpsdk/conf");
    kortest::RewriteFile(r + "/dlpsdk/conf/vndlp.conf", "{}");
    fs::create_directories(r + "/dlp/workflow");
    fs::create_symlink(tree + "/dlpsdk/x86/7z.so", r + "/dlpsdk/x86/7z.so");
    fs::create_symlink(tree + "/dlp/workflow/NoticeWinUi.so", r + "/dlp/workflow/NoticeWinUi.so");
    platform::ReloadConfigForTesting();
    return r;
  }();
  return root;
}

// Writes the common configuration (conf/agent.conf) of the world.
inline void WriteAgentConf(const std::string& text) {
  kortest::ReplaceFile(ArchiveWorldRoot() + "/conf/agent.conf", text);
}

// Queues the answer JSON for the next password window.
inline void ScriptPasswordAnswer(const std::string& answerJson) {
  noticewinui::CScriptedAnswers answers(ArchiveWorldRoot() + "/var/popup");
  const cg::Status queued = answers.Append(3, answerJson);
  ASSERT_TRUE(queued.ok()) << queued.ToString();
}

inline void ClearScriptedAnswers() {
  noticewinui::CScriptedAnswers answers(ArchiveWorldRoot() + "/var/popup");
  (void)answers.Clear();
}

inline std::string ExtractFolder() {
  return platform::JoinPath(platform::UserAppDataFolder(), "dlpExtract");
}

// Collects the module's log lines for one test.
class LogLines {
 public:
  LogLines() {
    SetLogSinkForTesting([this](int level, std::u16string_view line) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.emplace_back(level, Utf16ToUtf8(line));
    });
  }
  ~LogLines() { SetLogSinkForTesting(nullptr); }
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
      if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int LevelOf(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
      if (line.second.find(text) != std::string::npos) return line.first;
    }
    return -1;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<int, std::string>> m_lines;
};

}  // namespace cg::testing

#endif  // CG_TESTS_ARCHIVE_ARCHIVEWORLD_H_
