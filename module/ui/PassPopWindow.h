// CPassPopWindow: the bridge to the agent's popup library (dlp/workflow/NoticeWinUi.so), whose one
// export PopWinNormal shows a modal window described by a JSON text and reports the answer through
// a sink object before it returns (noticewin/PopWinNormal.h). A caller makes one for one
// confirmation, calls GetUserSelect once and destroys it.
#ifndef CG_UI_PASSPOPWINDOW_H_
#define CG_UI_PASSPOPWINDOW_H_

#include <cstddef>
#include <string>

#include "noticewin/PopWinNormal.h"

namespace cg {

// The callback interface the popup library calls with its answer (a NUL-terminated UTF-8 JSON
// text, or null); answers true.
using IPopWinSink = NoticeWin::IPopWinSink;

// PopWinNormal(window type, UTF-8 description, sink): 2 confirmation window, 3 password window.
using PFuncPopWinNormal = NoticeWin::PFuncPopWinNormal;

class CPassPopWindow {
 public:
  virtual ~CPassPopWindow();

  // Shows the confirmation window described by `description` (code page 936 JSON; `length` is not
  // used) and blocks the calling thread until it closes. Answers the "res" number of the answer
  // (the C library's atoi of the text), or -1 when no window could be shown or the answer has no
  // non-empty "res"; *reason gets the answer's "reason" whenever it has one, and stays unchanged
  // otherwise. Several threads may each show their own window at once.
  int GetUserSelect(const std::string& description, size_t length, std::string* reason);

  // Shows the confirmation window for a UTF-8 description and keeps the answer (AnswerText).
  // False, with the line "PopWindowByInputInfo params error!", when the description is missing or
  // the library is not loaded.
  bool PopWindowByInputInfo(const char* utf8Description);
  const std::string& AnswerText() const { return m_strAnswer; }

  // The library at `path` and its PopWinNormal, loaded once per process and kept for its life.
  // False (with its log line) when the library or the export is missing.
  bool LoadPopupLibrary(const std::string& path);

 private:
  class TestSink;

  PFuncPopWinNormal m_pShow = nullptr;
  std::string m_strAnswer;
};

}  // namespace cg

#endif  // CG_UI_PASSPOPWINDOW_H_
