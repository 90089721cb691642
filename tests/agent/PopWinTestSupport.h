// What the popup-window tests share: NoticeWinUi.so of the build tree loaded for a test tree, and
// a sink that records the answers it hears.
#ifndef CG_TESTS_AGENT_POPWINTESTSUPPORT_H_
#define CG_TESTS_AGENT_POPWINTESTSUPPORT_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "noticewin/PopWinNormal.h"

namespace cg::testing {

// Loads the library with `root` as its agent tree.
inline NoticeWin::PFuncPopWinNormal LoadPopWinNormal(const std::string& root) {
  setenv("CG_AGENT_ROOT", root.c_str(), 1);
  std::string path = std::string(std::getenv("CG_TREE")) + "/dlp/workflow/NoticeWinUi.so";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  return library != nullptr
             ? reinterpret_cast<NoticeWin::PFuncPopWinNormal>(dlsym(library, "PopWinNormal"))
             : nullptr;
}

class RecordingSink : public NoticeWin::IPopWinSink {
 public:
  bool OnAnswer(const char* answer) override {
    ++calls;
    text = answer != nullptr ? answer : "<null>";
    return true;
  }
  int calls = 0;
  std::string text;
};

}  // namespace cg::testing

#endif  // CG_TESTS_AGENT_POPWINTESTSUPPORT_H_
