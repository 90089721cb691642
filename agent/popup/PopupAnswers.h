// The texts a popup window answers, and the window a description asks for: shared by
// NoticeWinUi.so and the per-user notifier (`dlpagent notifier`) so both speak the same answers.
//
//   confirmation (type 2)   {"res":"1","reason":"..."} send, {"res":"0","reason":""} do not send,
//                           {"res":"2","reason":""} no answer in time
//   password (type 3)       {"action":1,"password":"..."} given, {"action":0,"password":""} none
#ifndef NOTICEWINUI_POPUPANSWERS_H_
#define NOTICEWINUI_POPUPANSWERS_H_

#include <string>

namespace noticewinui {

inline constexpr size_t kMaxDescriptionBytes = 64 * 1024;
// The longest reason or password a user may type.
inline constexpr size_t kMaxTypedBytes = 4096;

struct WindowRequest {
  int windowType = 0;
  std::string fileName;
  std::string severity;  // confirmation windows only; may be empty
};

// A confirmation window is described by {"file_name", "file_severity"}; a password window by the
// file name itself (an object with "file_name" is read as well). A null description is empty.
WindowRequest ReadDescription(int windowType, const char* description);

std::string ConfirmationAnswer(const char* res, const std::string& reason);
std::string PasswordAnswer(int action, const std::string& password);
// The answer of a window nobody answered in time; "{}" for an unknown window type.
std::string TimedOutAnswer(int windowType);

// What a log line may say about an answer: ", res=N" or ", action=N" (never the password or the
// reason); "" for an answer that is not such an object.
std::string AnswerOutcome(int windowType, const std::string& answer);

// True when `answer` is a JSON object that is a well-formed answer of `windowType` (the fields
// above with the right types).
bool IsAnswerOf(int windowType, const std::string& answer);

}  // namespace noticewinui

#endif  // NOTICEWINUI_POPUPANSWERS_H_
