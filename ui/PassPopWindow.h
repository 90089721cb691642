// CPassPopWindow: the bridge to the agent's popup library (dlp/workflow/NoticeWinUi.so), whose one
// export PopWinNormal shows a modal window described by a JSON text and reports the answer through
// a sink object before it returns. A caller makes one for one confirmation.
#ifndef CG_UI_PASSPOPWINDOW_H_
#define CG_UI_PASSPOPWINDOW_H_

#include <cstddef>
#include <string>

namespace cg {

// The callback interface the popup library calls with its answer (a NUL-terminated UTF-8 JSON
// text, or null); answers true.
class IPopWinSink {
 public:
  virtual bool OnAnswer(const char* answer) = 0;  // slot 0

 protected:
  ~IPopWinSink() = default;
};

// PopWinNormal(window type, UTF-8 description, sink): 2 confirmation window, 3 password window.
using PFuncPopWinNormal = int (*)(int windowType, const char* description, IPopWinSink* sink);

class CPassPopWindow {
 public:
  virtual ~CPassPopWindow();

  // Shows the confirmation window described by `description` (code page 936 JSON) and blocks
  // until it closes. Answers the "res" number of the answer, or -1 when no window could be shown
  // or the answer has no result; *reason gets the answer's "reason" when it has one.
  int GetUserSelect(const std::string& description, size_t length, std::string* reason);

 private:
  class TestSink;
};

}  // namespace cg

#endif  // CG_UI_PASSPOPWINDOW_H_
