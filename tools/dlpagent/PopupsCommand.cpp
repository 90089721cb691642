// dlpagent popup: the scripted answers of the popup windows (STATE/popup/scripted.jsonl), which
// NoticeWinUi.so uses before it asks anyone (for tests and agents without an interactive user).
//
//   dlpagent popup script --type N --answer JSON   queues an answer for the next window of type N
//   dlpagent popup answer JSON                     the same, the type read from the answer
//                                                  ("res": 2 confirmation, "action": 3 password)
//   dlpagent popup list [--json]                   the queue in order (passwords masked)
//   dlpagent popup clear                           empties the queue
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ScriptedAnswers.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "tools/dlpagent/CommandGroup.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {
namespace {

constexpr const char* kGroup = "popup";

std::string PopupFolder() {
  AgentRoot();  // sets $CG_AGENT_ROOT for the platform layer's folders
  return platform::JoinPath(platform::Config().stateDir, "popup");
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: dlpagent popup script --type N --answer JSON\n"
               "       dlpagent popup answer JSON\n"
               "       dlpagent popup list [--json]\n"
               "       dlpagent popup clear\n"
               "window types: 2 confirmation ({\"res\":\"0|1|2\",\"reason\":\"...\"}),\n"
               "              3 archive password ({\"action\":0|1,\"password\":\"...\"})\n");
}

// The answer as `list` shows it: a "password" member reads "***".
std::string Masked(const std::string& answer) {
  rapidjson::Document doc;
  doc.Parse(answer.c_str(), answer.size());
  if (doc.HasParseError() || !doc.IsObject()) return answer;
  auto password = doc.FindMember("password");
  if (password != doc.MemberEnd()) password->value.SetString("***");
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

int Queue(noticewinui::CScriptedAnswers& script, int type, const std::string& answer) {
  if (type != 2 && type != 3) return UsageError(kGroup, "the window type is 2 or 3");
  if (const cg::Status queued = script.Append(type, answer); !queued.ok()) {
    const bool badAnswer = queued.code() == cg::StatusCode::kInvalidArgument;
    return badAnswer ? UsageError(kGroup, queued.message()) : Failure(kGroup, queued.message());
  }
  std::printf("queued for window type %d\n", type);
  return kDone;
}

// "res" means a confirmation, "action" a password window; 0 when the answer says neither.
int TypeOfAnswer(const std::string& answer) {
  rapidjson::Document doc;
  doc.Parse(answer.c_str(), answer.size());
  if (doc.HasParseError() || !doc.IsObject()) return 0;
  if (doc.HasMember("res")) return 2;
  if (doc.HasMember("action")) return 3;
  return 0;
}

int Script(noticewinui::CScriptedAnswers& script, const Invocation& call) {
  const Args& args = call.args;
  int type = 0;
  std::string answer;
  bool haveType = false, haveAnswer = false;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--type") {
      char* end = nullptr;
      long value = std::strtol(args[i + 1].c_str(), &end, 10);
      haveType = end != args[i + 1].c_str() && *end == '\0';
      type = int(value);
    } else if (args[i] == "--answer") {
      answer = args[i + 1];
      haveAnswer = true;
    } else {
      haveType = false;
      break;
    }
  }
  if (!haveType || !haveAnswer || args.size() != 5) {
    return call.UsageError("script takes --type N --answer JSON");
  }
  return Queue(script, type, answer);
}

int Answer(noticewinui::CScriptedAnswers& script, const Invocation& call) {
  int type = TypeOfAnswer(call.args[1]);
  if (type == 0) {
    return call.UsageError(
        "the answer names neither \"res\" nor \"action\"; use 'popup script --type N'");
  }
  return Queue(script, type, call.args[1]);
}

int List(noticewinui::CScriptedAnswers& script, bool json) {
  JsonOut out;
  out.StartArray();
  for (const auto& entry : script.List()) {
    if (json) {
      out.StartObject();
      out.Field("window_type", int64_t(entry.windowType));
      out.Key("answer");
      out.Raw(Masked(entry.answer));
      out.EndObject();
    } else {
      std::printf("window_type=%d answer=%s\n", entry.windowType, Masked(entry.answer).c_str());
    }
  }
  out.EndArray();
  return json ? out.Print() : kDone;
}

int Clear(noticewinui::CScriptedAnswers& script, const Invocation& call) {
  if (const cg::Status cleared = script.Clear(); !cleared.ok())
    return call.Failure(cleared.message());
  std::printf("cleared\n");
  return kDone;
}

}  // namespace

int RunPopups(const Args& args) {
  static const CommandGroup group{kGroup, &Usage, JsonRefusal::kOnlyJsonCommand};
  Invocation call;
  if (const std::optional<int> done = StartGroup(group, args, &call)) return *done;
  noticewinui::CScriptedAnswers script(PopupFolder());
  const Subcommand commands[] = {
      {"script", 0, kAnyCount, false, [&](const Invocation& c) { return Script(script, c); }},
      {"answer", 1, 1, false, [&](const Invocation& c) { return Answer(script, c); }},
      {"list", 0, 0, true, [&](const Invocation& c) { return List(script, c.json); }},
      {"clear", 0, 0, false, [&](const Invocation& c) { return Clear(script, c); }},
  };
  return Dispatch(group, commands, call);
}

}  // namespace cg::dlpagent
