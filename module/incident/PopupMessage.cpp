// Notices for the user leave as a popup message to the agent's notice plug-in, posted on a
// detached thread so that the command never waits for the agent.
#include <string>
#include <thread>

#include "incident/Reporting.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

void PostOnThread(std::string body) {
  NSFRAMEWORK::SimpleString answer;
  NSFRAMEWORK::SimpleString message(u"internal init pointer failed");
  Base::KORRESULT code = -1;
  auto external = GetModuleInterface<NSFRAMEWORK::IFrameworkExternal>(
      kModuleFrameworkExternal, NSFRAMEWORK::IID_IFrameworkExternal);
  if (external) {
    message.Clear();
    code = external->PostPluginMessage("dlpplugin.ext", "kor_edlp_msg_popwnd", body.c_str(),
                                       &answer, &message);
  }
  if (code == 0) {
    LogLine(kLogFailure,
            std::u16string_view(u"[dlp][channelguard][base] post popwindow msg success."));
  } else {
    LogLine(kLogFailure, "[dlp][channelguard][base] post popwindow msg failed, code=" +
                             std::to_string(code) + ", msg=" + Utf16ToUtf8(message.str()));
  }
}

}  // namespace

bool PostPopupMessage(const char* first, const char* body, int32_t number) {
  (void)first;
  (void)number;
  auto settings = GetModuleInterface<Base::ISettingQuery>(kModuleBase, Base::IID_ISettingQuery);
  if (!settings) return false;
  if (settings->QuerySetting(Base::kSettingPopupsWanted) == 0) {
    LogLine(kLogRoutine,
            std::u16string_view(
                u"[dlp][channelguard][base] halden does not recommend pop-up windows."));
    return false;
  }
  // The thread owns its copy of the body.
  std::thread(PostOnThread, std::string(body != nullptr ? body : "")).detach();
  return true;
}

}  // namespace cg
