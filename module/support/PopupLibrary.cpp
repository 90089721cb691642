/*
 * Reaches the popup library through two symbols looked up by name: one shows a window and passes
 * its answer back through a sink on the stack, the other is kept in a process-wide atomic for the
 * host's stop. Resolving the window call does not store the close function; that takes a separate
 * call.
 */
#include "support/PopupLibrary.h"

#include <atomic>
#include <string_view>

#include "noticewin/PopWinNormal.h"
#include "support/Log.h"

namespace cg {
namespace {

// The header repeats the number to stay free of the library's interface; a mismatch stops the
// build.
static_assert(kPopupWindowArchivePassword == NoticeWin::kWindowArchivePassword);

std::atomic<NoticeWin::PFuncPopWinCloseAll> g_closeAll{nullptr};

// Hands the library's answer to the caller's function.
class AnswerSink final : public NoticeWin::IPopWinSink {
 public:
  explicit AnswerSink(const std::function<void(const char*)>& onAnswer) : m_onAnswer(onAnswer) {}
  bool OnAnswer(const char* answer) override {
    m_onAnswer(answer);
    return true;
  }

 private:
  // A reference suffices because Show creates the sink and its caller's function outlives that
  // call.
  const std::function<void(const char*)>& m_onAnswer;
};

}  // namespace

PopupWindowCall PopupWindowCall::Resolve(platform::ModuleHandle module) {
  PopupWindowCall call;
  call.m_pEntry = module != nullptr ? platform::GetModuleSymbol(module, "PopWinNormal") : nullptr;
  return call;
}

int PopupWindowCall::Show(int windowType, const char* description,
                          const std::function<void(const char*)>& onAnswer) const {
  if (m_pEntry == nullptr) return -1;
  AnswerSink sink(onAnswer);
  return reinterpret_cast<NoticeWin::PFuncPopWinNormal>(m_pEntry)(windowType, description, &sink);
}

void RememberPopupLibrary(platform::ModuleHandle module) {
  auto closeAll = reinterpret_cast<NoticeWin::PFuncPopWinCloseAll>(
      platform::GetModuleSymbol(module, "PopWinCloseAll"));
  // A library without the symbol leaves an earlier stored pointer in place.
  if (closeAll != nullptr) g_closeAll.store(closeAll);
}

void CloseOpenPopupWindows() {
  NoticeWin::PFuncPopWinCloseAll closeAll = g_closeAll.load();
  if (closeAll == nullptr) return;  // never loaded: no window can be open
  closeAll();
  LogLine(kLogRoutine, std::string_view("[dlp][channelguard] open popup windows were closed."));
}

}  // namespace cg
