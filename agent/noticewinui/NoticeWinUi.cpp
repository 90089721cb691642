// NoticeWinUi.so: the agent's popup windows (confirmation, archive password), behind the one
// export PopWinNormal (noticewin/PopWinNormal.h).
//
// Where an answer comes from, in this order:
//   1. the scripted answers (ScriptedAnswers.h): the first queued answer for the window's type;
//   2. a desktop dialog (DesktopPrompt.h), when a graphical session is present ($DISPLAY or
//      $WAYLAND_DISPLAY) and zenity is on PATH; unanswered within [popup] timeout_seconds of
//      agent.conf (default 60) it counts as no answer;
//   3. otherwise, and when the dialog got no answer: the answer of a window that timed out
//      (type 2 {"res":"2","reason":""}, type 3 {"action":0,"password":""}).
// Every window leaves one line in LOGS/NoticeWinUi.log saying where its answer came from; the
// line never holds a password.
#include <cstring>
#include <string>

#include "AgentTree.h"
#include "LogLine.h"
#include "DesktopPrompt.h"
#include "Process.h"
#include "ScriptedAnswers.h"
#include "kor/KORBase.h"
#include "noticewin/PopWinNormal.h"
#include "platform/Paths.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace noticewinui {
namespace {

constexpr size_t kMaxDescription = 64 * 1024;

void Anchor() {}

// DIR/dlp/workflow/NoticeWinUi.so.
korbase::AgentTree Tree() {
  return korbase::DiscoverAgentTree(
      korbase::FolderAbove(korbase::LoadedObjectFolder(reinterpret_cast<const void*>(&Anchor)), 2));
}

struct WindowInput {
  std::string fileName;
  std::string severity;
};

// A confirmation window is described by {"file_name", "file_severity"}; a password window by the
// file name itself (an object with "file_name" is read as well).
WindowInput ReadDescription(const char* description) {
  WindowInput input;
  if (description == nullptr) return input;
  std::string text(description, strnlen(description, kMaxDescription));
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (!doc.HasParseError() && doc.IsObject()) {
    auto name = doc.FindMember("file_name");
    if (name != doc.MemberEnd() && name->value.IsString()) input.fileName = name->value.GetString();
    auto severity = doc.FindMember("file_severity");
    if (severity != doc.MemberEnd() && severity->value.IsString()) {
      input.severity = severity->value.GetString();
    }
    return input;
  }
  input.fileName = text;
  return input;
}

std::string ConfirmationAnswer(const char* res, const std::string& reason) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("res");
  writer.String(res);
  writer.Key("reason");
  writer.String(reason.c_str(), rapidjson::SizeType(reason.size()));
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string PasswordAnswer(int action, const std::string& password) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("action");
  writer.Int(action);
  writer.Key("password");
  writer.String(password.c_str(), rapidjson::SizeType(password.size()));
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string TimedOutAnswer(int windowType) {
  if (windowType == NoticeWin::kWindowConfirmation) return ConfirmationAnswer("2", "");
  if (windowType == NoticeWin::kWindowArchivePassword) return PasswordAnswer(0, "");
  return "{}";
}

std::string AskTheUser(int windowType, const WindowInput& input, int timeoutSeconds,
                       const char** source) {
  if (windowType == NoticeWin::kWindowConfirmation) {
    PromptAnswer a = AskForConfirmation(input.fileName, input.severity, timeoutSeconds);
    *source = "the desktop dialog";
    if (a.kind == PromptAnswer::kAccepted) return ConfirmationAnswer("1", a.text);
    if (a.kind == PromptAnswer::kRefused) return ConfirmationAnswer("0", "");
  } else if (windowType == NoticeWin::kWindowArchivePassword) {
    PromptAnswer a = AskForPassword(input.fileName, timeoutSeconds);
    *source = "the desktop dialog";
    if (a.kind == PromptAnswer::kAccepted) return PasswordAnswer(1, a.text);
    if (a.kind == PromptAnswer::kRefused) return PasswordAnswer(0, "");
  }
  *source = "no answer in time";
  return TimedOutAnswer(windowType);
}

// What the log line says about an answer: the result of a confirmation, the action of a password
// window (never the password).
std::string Outcome(int windowType, const std::string& answer) {
  rapidjson::Document doc;
  doc.Parse(answer.c_str(), answer.size());
  if (doc.HasParseError() || !doc.IsObject()) return "";
  if (windowType == NoticeWin::kWindowArchivePassword) {
    auto action = doc.FindMember("action");
    return action != doc.MemberEnd() && action->value.IsInt()
               ? ", action=" + std::to_string(action->value.GetInt())
               : "";
  }
  auto res = doc.FindMember("res");
  return res != doc.MemberEnd() && res->value.IsString()
             ? std::string(", res=") + res->value.GetString()
             : "";
}

}  // namespace
}  // namespace noticewinui

KOR_EXPORT int PopWinNormal(int windowType, const char* description, NoticeWin::IPopWinSink* sink) {
  using namespace noticewinui;
  if (sink == nullptr) return -1;
  const korbase::AgentTree tree = Tree();
  const WindowInput input = ReadDescription(description);
  CScriptedAnswers script(cg::platform::JoinPath(tree.stateDir, "popup"));
  const char* source = "the scripted answers";
  std::string answer;
  if (std::optional<std::string> scripted = script.Take(windowType)) {
    answer = *scripted;
  } else if (korbase::DesktopSessionPresent() && korbase::ProgramOnPath("zenity")) {
    korbase::IniSections ini = korbase::ReadAgentConf(tree);
    int timeout = int(korbase::IniNumber(ini, "popup", "timeout_seconds", 60, 1, 3600));
    answer = AskTheUser(windowType, input, timeout, &source);
  } else {
    source = "no interactive user";
    answer = TimedOutAnswer(windowType);
  }
  korbase::AppendLogLine(cg::platform::JoinPath(tree.logDir, "NoticeWinUi.log"),
                         "window type " + std::to_string(windowType) + " for \"" + input.fileName +
                             "\": answered by " + source + Outcome(windowType, answer));
  sink->OnAnswer(answer.c_str());
  return 0;
}
