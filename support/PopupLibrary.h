// The popup library (dlp/workflow/NoticeWinUi.so) as the host's stop sees it: whoever loads it
// remembers its PopWinCloseAll here, so that the stop can close the windows still open without
// going through the dynamic loader (which the unload holds).
#ifndef CG_SUPPORT_POPUPLIBRARY_H_
#define CG_SUPPORT_POPUPLIBRARY_H_

#include "platform/Module.h"

namespace cg {

// Remembers the PopWinCloseAll of the loaded popup library `module` (nothing for a library
// without it). Thread-safe.
void RememberPopupLibrary(platform::ModuleHandle module);

// Tells the popup library, when it was loaded, that the host is going away: every window still
// open closes and its call answers as a window that timed out. Thread-safe.
void CloseOpenPopupWindows();

}  // namespace cg

#endif  // CG_SUPPORT_POPUPLIBRARY_H_
