// The popup library's interface (DIR/dlp/workflow/NoticeWinUi.so):
//
//   extern "C" int PopWinNormal(int windowType, const char* utf8Description, IPopWinSink* sink);
//
// shows one window and returns when it has closed, after it has called sink->OnAnswer exactly once
// with the answer (a NUL-terminated UTF-8 JSON text). The answer's memory belongs to the library
// and is valid only during the call: a sink copies what it keeps. Answers 0 when the sink was
// called, -1 for a null sink. Any thread may call it; each call has its own window and answer.
//
//   extern "C" int PopWinCloseAll();
//
// tells the library that its host is going away: every window still open closes (the user's
// notifier is told, a dialog of the library is ended) and its PopWinNormal call answers as a
// window that timed out; windows asked later answer so at once. Answers 0. Any thread may call it.
//
// Window types:
//   2  confirmation. Description: {"file_name": ..., "file_severity": ...}. Answer:
//      {"res":"1","reason":"..."} send anyway with the user's reason, {"res":"0","reason":""} do
//      not send, {"res":"2","reason":""} no answer in time.
//   3  archive password. Description: the archive's file name (plain UTF-8 text). Answer:
//      {"action":1,"password":"..."} the user gave a password, {"action":0,"password":""}
//      cancelled or no answer in time.
#ifndef NOTICEWIN_POPWINNORMAL_H_
#define NOTICEWIN_POPWINNORMAL_H_

namespace NoticeWin {

inline constexpr int kWindowConfirmation = 2;
inline constexpr int kWindowArchivePassword = 3;

// The callback the library calls with the answer; answers true.
class IPopWinSink {
 public:
  virtual bool OnAnswer(const char* answer) = 0;  // slot 0

 protected:
  ~IPopWinSink() = default;
};

using PFuncPopWinNormal = int (*)(int windowType, const char* description, IPopWinSink* sink);
using PFuncPopWinCloseAll = int (*)();

}  // namespace NoticeWin

#endif  // NOTICEWIN_POPWINNORMAL_H_
