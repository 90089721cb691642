// The popup library (dlp/workflow/NoticeWinUi.so) as the module's subsystems reach it: its window
// call for those that ask the user (so that they need not know the library's interface), and, for
// the host's stop, its PopWinCloseAll: whoever loads the library remembers it here, so that the
// stop can close the windows still open without going through the dynamic loader (which the
// unload holds).
#ifndef CG_SUPPORT_POPUPLIBRARY_H_
#define CG_SUPPORT_POPUPLIBRARY_H_

#include <functional>

#include "platform/Module.h"

namespace cg {

inline constexpr int kPopupWindowArchivePassword = 3;

// The library's PopWinNormal: shows one window and returns when it has closed.
class PopupWindowCall {
 public:
  PopupWindowCall() = default;
  // The export PopWinNormal of the loaded popup library `module`; unknown when it has none.
  static PopupWindowCall Resolve(platform::ModuleHandle module);

  bool IsKnown() const { return m_pEntry != nullptr; }
  // Shows window `windowType` with `description` (NUL-terminated UTF-8). `onAnswer` receives the
  // answer text, which is valid only during that call, before Show returns. Answers the
  // library's result; -1 when the call is unknown. Any thread may call it.
  int Show(int windowType, const char* description,
           const std::function<void(const char*)>& onAnswer) const;

 private:
  void* m_pEntry = nullptr;
};

// Remembers the PopWinCloseAll of the loaded popup library `module` (nothing for a library
// without it). Thread-safe.
void RememberPopupLibrary(platform::ModuleHandle module);

// Tells the popup library, when it was loaded, that the host is going away: every window still
// open closes and its call answers as a window that timed out. Thread-safe.
void CloseOpenPopupWindows();

}  // namespace cg

#endif  // CG_SUPPORT_POPUPLIBRARY_H_
