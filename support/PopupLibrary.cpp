/*
 * Keeps the popup library's close function in one atomic pointer, so that storing it and calling
 * it from different threads need no lock.
 */
#include "support/PopupLibrary.h"

#include <atomic>
#include <string_view>

#include "noticewin/PopWinNormal.h"
#include "support/Log.h"

namespace cg {
namespace {

std::atomic<NoticeWin::PFuncPopWinCloseAll> g_closeAll{nullptr};

}  // namespace

void RememberPopupLibrary(platform::ModuleHandle module) {
  auto closeAll = reinterpret_cast<NoticeWin::PFuncPopWinCloseAll>(
      platform::GetModuleSymbol(module, "PopWinCloseAll"));
  // A module without the export leaves a pointer remembered earlier in place.
  if (closeAll != nullptr) g_closeAll.store(closeAll);
}

void CloseOpenPopupWindows() {
  NoticeWin::PFuncPopWinCloseAll closeAll = g_closeAll.load();
  if (closeAll == nullptr) return;  // never loaded: no window can be open
  closeAll();
  LogLine(kLogRoutine, std::string_view("[dlp][channelguard] open popup windows were closed."));
}

}  // namespace cg
