// CPassPopWindow against the real popup library (NoticeWinUi.so) with scripted answers: the
// result number and reason read from the answer, and the failures of a missing library or export.
#include <filesystem>
#include <string>

#include "ScriptedAnswers.h"
#include "tests/module/ui/UiWorld.h"
#include "ui/PassPopWindow.h"

namespace cg::testing {
namespace {

// UiEnvironment sets the agent root and loads the framework before the first test body runs.
[[maybe_unused]] ::testing::Environment* const kWorld =
    ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// Puts `library` where the agent keeps its popup library.
void InstallPopupLibrary(const std::string& library) {
  namespace fs = std::filesystem;
  // An existing folder is accepted, but create_symlink throws if the link is already there, so a
  // root can take only one installation. The tests rely on each having its own process and root.
  fs::create_directories(Root().Sub("dlp/workflow"));
  fs::create_symlink(library, Root().Sub("dlp/workflow/NoticeWinUi.so"));
}

std::string RealPopupLibrary() {
  // UiEnvironment has asserted that CG_TREE is set; std::string must not be built from a null
  // pointer.
  return std::string(std::getenv("CG_TREE")) + "/dlp/workflow/NoticeWinUi.so";
}

TEST(PopupWindowBridge, TheAnswersResultAndReasonAreRead) {
  InstallPopupLibrary(RealPopupLibrary());
  // Keeps the result independent of a display named in the environment of whoever runs the test.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  struct Case {
    const char* name;
    const char* answer;  // null: nothing scripted (the window times out)
    int result;
    const char* reason;
  };
  // A numeric text in res becomes the result, so "1" gives 1. A missing, empty or non-text res
  // gives -1, while text that is no number gives 0. The caller's reason is replaced only when the
  // answer has one, even an empty one; otherwise "unchanged" stays.
  const std::vector<Case> cases = {
      {"res 1 with a reason",
       "{\"res\":\"1\",\"reason\":\"\xE5\xAE\xA2\xE6\x88\xB7\xE8\xA6\x81\xE6\xB1\x82\"}", 1,
       "\xE5\xAE\xA2\xE6\x88\xB7\xE8\xA6\x81\xE6\xB1\x82"},
      {"res 0", "{\"res\":\"0\",\"reason\":\"\"}", 0, ""},
      {"only a reason", "{\"reason\":\"why not\"}", -1, "why not"},
      {"empty res", "{\"res\":\"\",\"reason\":\"r\"}", -1, "r"},
      {"res that is not a number", "{\"res\":\"yes\"}", 0, "unchanged"},
      {"res that is no text", "{\"res\":1}", -1, "unchanged"},
      {"nothing scripted", nullptr, 2, ""},
  };
  // One script serves the whole loop. Each call uses up the answer appended for it, so the last
  // case finds none left and gets 2.
  noticewinui::CScriptedAnswers script(Root().Sub("var/popup"));
  for (const Case& c : cases) {
    if (c.answer != nullptr) {
      ASSERT_TRUE(script.Append(2, c.answer).ok()) << c.name;
    }
    std::string reason = "unchanged";
    // A new sink for each case, so the comparison below sees the lines of this call alone; the
    // leading 35 is the log level.
    LogLines lines;
    const std::string input = "{\n    \"file_name\": \"memo\",\n    \"file_severity\": \"x\"\n}";
    CPassPopWindow window;
    EXPECT_EQ(window.GetUserSelect(input, input.size(), &reason), c.result) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    // Without a scripted answer the library itself reports res 2 and an empty reason, and the
    // bridge reads that like the others.
    std::string answer = c.answer != nullptr ? c.answer : "{\"res\":\"2\",\"reason\":\"\"}";
    EXPECT_EQ(lines.Lines(), std::vector<std::string>{"35 user select value:" + answer}) << c.name;
  }
}

TEST(PopupWindowBridge, TheDescriptionReachesTheLibraryInUtf8) {
  InstallPopupLibrary(RealPopupLibrary());
  unsetenv("DISPLAY");
  // 机密.doc, as the controller composes it in code page 936.
  const std::string name = Utf8ToCp936("\xE6\x9C\xBA\xE5\xAF\x86.doc");
  const std::string input =
      "{\n    \"file_name\": \"" + name + "\",\n    \"file_severity\": \"\"\n}";
  std::string reason;
  // No answer is scripted, so the result is 2 again; what matters is the description the library
  // logs.
  EXPECT_EQ(CPassPopWindow().GetUserSelect(input, input.size(), &reason), 2);
  // The name went in as 936 bytes, so finding its UTF-8 bytes in the library's log proves the
  // conversion on the way. The quotes make the match cover the whole value.
  EXPECT_NE(
      ReadFile(Root().Sub("var/log/NoticeWinUi.log")).find("\"\xE6\x9C\xBA\xE5\xAF\x86.doc\""),
      std::string::npos);
}

TEST(PopupWindowBridge, ALibraryWithoutPopWinNormalGivesMinusOne) {
  InstallPopupLibrary(NO_POPWIN_LIBRARY);
  LogLines lines;
  std::string reason = "kept";
  // The library loads but the export lookup fails, logged with 127, the Windows code for a
  // procedure not found. The caller's reason must stay as it was.
  EXPECT_EQ(CPassPopWindow().GetUserSelect("{}", 2, &reason), -1);
  EXPECT_EQ(reason, "kept");
  EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"35 PFuncPopWinNormal GetProcAddress fail:127",
                                                     "35 Load NoticeWinUi.dll error!"}));
}

TEST(PopupWindowBridge, AMissingLibraryGivesMinusOne) {
  // No library is installed in this test, so the load itself fails, with 126, the Windows code for
  // a module not found.
  LogLines lines;
  std::string reason = "kept";
  EXPECT_EQ(CPassPopWindow().GetUserSelect("{}", 2, &reason), -1);
  EXPECT_EQ(reason, "kept");
  EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"35 CPassPopWindow LoadLibrary fail:126",
                                                     "35 Load NoticeWinUi.dll error!"}));
  // A fresh object that has not tried to load the library must answer false instead of calling
  // through an unset function.
  CPassPopWindow window;
  EXPECT_FALSE(window.PopWindowByInputInfo("{}"));  // nothing loaded
}

}  // namespace
}  // namespace cg::testing
