/*
 * Shows a confirmation window through a function taken from a shared library and turns its JSON
 * answer into a number and a reason. GetUserSelect has LoadPopupLibrary fill m_pShow, converts the
 * description to UTF-8 and hands it to PopWindowByInputInfo, which leaves the answer in
 * m_strAnswer for parsing. The library's function pointer is shared by the process under
 * g_libraryMutex, while the answer belongs to one object. An object must have loaded the library
 * before it can show a window.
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
#include "support/PopupLibrary.h"
#include "support/TextEncoding.h"
#include "support/BoundedJson.h"

namespace cg {

// Keeps the answer of one PopWinNormal call; each call has its own, so concurrent windows never
// mix their answers.
class CPassPopWindow::TestSink : public IPopWinSink {
 public:
  // Copies the text, so the answer does not depend on the library's buffer; a null leaves
  // m_strAnswer as it was.
  bool OnAnswer(const char* answer) override {
    if (answer != nullptr) m_strAnswer = answer;
    return true;
  }
  const std::string& Answer() const { return m_strAnswer; }

 private:
  std::string m_strAnswer;
};

namespace {

// The popup library, loaded once and kept for the life of the process.
std::mutex g_libraryMutex;
PFuncPopWinNormal g_popWinNormal = nullptr;

constexpr uint32_t kErrorProcNotFound = 127;

}  // namespace

CPassPopWindow::~CPassPopWindow() = default;

bool CPassPopWindow::LoadPopupLibrary(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_libraryMutex);
  // Once a load has succeeded, later objects take the stored pointer and path is not looked at
  // again.
  if (g_popWinNormal != nullptr) {
    m_pShow = g_popWinNormal;
    return true;
  }
  cg::Result<platform::ModuleHandle> loaded = platform::LoadModule(path);
  if (!loaded.ok()) {
    LogLine(kLogFailure,
            "CPassPopWindow LoadLibrary fail:" + std::to_string(platform::GetLastError()));
    return false;
  }
  platform::ModuleHandle module = *loaded;
  auto show =
      reinterpret_cast<PFuncPopWinNormal>(platform::GetModuleSymbol(module, "PopWinNormal"));
  if (show == nullptr) {
    platform::SetLastError(kErrorProcNotFound);
    LogLine(kLogFailure,
            "PFuncPopWinNormal GetProcAddress fail:" + std::to_string(kErrorProcNotFound));
    platform::FreeModule(module);  // never known: nothing of it is kept
    return false;
  }
  // Reached only with a resolved export, so after a failed attempt g_popWinNormal is still null
  // and the next call tries the load again.
  RememberPopupLibrary(module);
  g_popWinNormal = show;
  m_pShow = show;
  return true;
}

bool CPassPopWindow::PopWindowByInputInfo(const char* utf8Description) {
  if (utf8Description == nullptr || m_pShow == nullptr) {
    LogLine(kLogFailure, std::string_view("PopWindowByInputInfo params error!"));
    return false;
  }
  TestSink sink;
  m_pShow(NoticeWin::kWindowConfirmation, utf8Description, &sink);
  m_strAnswer = sink.Answer();
  return true;
}

int CPassPopWindow::GetUserSelect(const std::string& description, size_t length,
                                  std::string* reason) {
  (void)length;  // the description is read whole
  std::string resultText;
  std::u16string folder;
  const bool loaded =
      GetAgentFolder(&folder) &&
      LoadPopupLibrary(platform::JoinPath(Utf16ToUtf8(folder), "dlp\\workflow\\NoticeWinUi.so"));
  if (!loaded) {
    LogLine(kLogFailure, std::string_view("Load NoticeWinUi.dll error!"));
  } else {
    // If the window cannot be shown, the parser below then gets an empty text and not an earlier
    // answer.
    m_strAnswer.clear();
    std::string utf8 = Cp936ToUtf8(description);
    if (!PopWindowByInputInfo(utf8.c_str())) {
      LogLine(kLogFailure, std::string_view("GetUserSelect pop window error"));
    }
    LogLine(kLogFailure, "user select value:" + m_strAnswer);
    rapidjson::Document answer;
    if (!ParseBoundedJson(m_strAnswer, &answer).ok()) {
      LogLine(kLogFailure, std::string_view("PopWindowByInputInfo Json Format Error."));
    } else if (answer.IsObject()) {
      auto res = answer.FindMember("res");
      if (res != answer.MemberEnd() && res->value.IsString()) resultText = res->value.GetString();
      auto why = answer.FindMember("reason");
      if (why != answer.MemberEnd() && why->value.IsString() && reason != nullptr) {
        *reason = why->value.GetString();
      }
    }
  }
  // atoi gives 0 for a text that does not start with a number, so a "res" of "abc" answers 0,
  // while a missing, empty or non-string one answers -1.
  return resultText.empty() ? -1 : std::atoi(resultText.c_str());
}

}  // namespace cg
