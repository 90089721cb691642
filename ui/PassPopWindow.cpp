/*
 * Shows a modal confirmation through the popup library and turns its JSON answer into a number.
 * The library is loaded on first use, and later calls share its entry point under a mutex. The
 * description is converted to UTF-8, the library hands its answer to a sink on the caller's stack,
 * and the answer is parsed once the window call has returned.
 */
#include "ui/PassPopWindow.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <mutex>

#include "platform/LastError.h"
#include "platform/Module.h"
#include "platform/Paths.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {

// Keeps the answer of one PopWinNormal call; each call has its own, so concurrent windows never
// mix their answers.
class CPassPopWindow::TestSink : public IPopWinSink {
 public:
  bool OnAnswer(const char* answer) override {
    // Copies the text, so it does not depend on the library's buffer afterwards; null leaves the
    // stored text as it was.
    if (answer != nullptr) m_strAnswer = answer;
    return true;
  }
  const std::string& Answer() const { return m_strAnswer; }

 private:
  std::string m_strAnswer;
};

namespace {

constexpr int kConfirmationWindow = 2;

// The popup library, loaded once and kept for the life of the process.
std::mutex g_libraryMutex;
PFuncPopWinNormal g_popWinNormal = nullptr;

PFuncPopWinNormal LoadPopupLibrary(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_libraryMutex);
  // After one successful load, later calls return this pointer without looking at path. A failure
  // stores nothing, so the next call tries again.
  if (g_popWinNormal != nullptr) return g_popWinNormal;
  platform::ModuleHandle module = platform::LoadModule(path);
  if (module == nullptr) {
    LogLine(kLogFailure, "CPassPopWindow LoadLibrary fail:" + std::to_string(platform::GetLastError()));
    return nullptr;
  }
  auto show = reinterpret_cast<PFuncPopWinNormal>(platform::GetModuleSymbol(module, "PopWinNormal"));
  if (show == nullptr) {
    LogLine(kLogFailure, "PFuncPopWinNormal GetProcAddress fail:" + std::to_string(127));
    platform::FreeModule(module);
    return nullptr;
  }
  // The module is not freed on this path, since the pointer leads into its code.
  g_popWinNormal = show;
  return show;
}

}  // namespace

CPassPopWindow::~CPassPopWindow() = default;

int CPassPopWindow::GetUserSelect(const std::string& description, size_t length,
                                  std::string* reason) {
  (void)length;  // the description is read whole
  std::string resultText;
  std::u16string folder;
  PFuncPopWinNormal show = nullptr;
  if (GetAgentFolder(&folder)) {
    show = LoadPopupLibrary(
        platform::JoinPath(Utf16ToUtf8(folder), "dlp\\workflow\\NoticeWinUi.so"));
  }
  if (show == nullptr) {
    LogLine(kLogFailure, std::string_view("Load NoticeWinUi.dll error!"));
  } else {
    std::string utf8 = Cp936ToUtf8(description);
    TestSink sink;
    show(kConfirmationWindow, utf8.c_str(), &sink);
    LogLine(kLogFailure, "user select value:" + sink.Answer());
    rapidjson::Document answer;
    answer.Parse(sink.Answer().c_str());
    // An empty answer fails to parse too, so a window that reports nothing ends in -1.
    if (answer.HasParseError()) {
      LogLine(kLogFailure, std::string_view("PopWindowByInputInfo Json Format Error."));
    } else if (answer.IsObject()) {
      auto res = answer.FindMember("res");
      // Only a string counts: "res":"2" returns 2, while "res":2 leaves resultText empty and
      // returns -1.
      if (res != answer.MemberEnd() && res->value.IsString()) resultText = res->value.GetString();
      auto why = answer.FindMember("reason");
      // The caller may pass null for reason; when the answer has no such string, *reason keeps its
      // old value.
      if (why != answer.MemberEnd() && why->value.IsString() && reason != nullptr) {
        *reason = why->value.GetString();
      }
    }
  }
  return resultText.empty() ? -1 : std::atoi(resultText.c_str());
}

}  // namespace cg
