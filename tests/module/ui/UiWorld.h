// The world of the user-interaction tests: a private agent root and the real framework
// (KORBase.so of the build's tree) loaded into the test process as the host loads it. Each test
// case runs in a process of its own, so each has its own root and its own loaded popup library.
#ifndef CG_TESTS_UI_UIWORLD_H_
#define CG_TESTS_UI_UIWORLD_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Config.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "tests/testutil/TempDir.h"

namespace cg::testing {

inline TempDir& Root() {
  static TempDir root;
  return root;
}

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Root().Write("conf/agent.conf", "[base]\npopup_enabled = 1\n");
    setenv("CG_AGENT_ROOT", Root().path().c_str(), 1);
    platform::ReloadConfigForTesting();
    const char* tree = std::getenv("CG_TREE");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(dlopen((std::string(tree) + "/KORBase.so").c_str(), RTLD_NOW | RTLD_LOCAL), nullptr)
        << dlerror();
  }
};

class LogLines {
 public:
  LogLines() {
    SetLogSinkForTesting([this](int level, std::u16string_view line) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(std::to_string(level) + " " + Utf16ToUtf8(line));
    });
  }
  ~LogLines() { SetLogSinkForTesting(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace cg::testing

#endif  // CG_TESTS_UI_UIWORLD_H_
