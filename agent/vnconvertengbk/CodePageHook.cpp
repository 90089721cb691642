// vnconvertengbk.so: the code-page hook. Loading it switches the process's narrow code page to
// 936, so that narrow texts of the host process (paths in scan objects, texts for the user) are
// read as simplified Chinese on systems whose default language is English (United States). It has
// no exports: the module only loads it, and it stays loaded until the process ends.
#include "platform/Locale.h"

namespace {

struct SwitchCodePage {
  SwitchCodePage() { cg::platform::SetProcessCodePage(cg::platform::CP_GBK); }
};
SwitchCodePage g_switch;

}  // namespace
