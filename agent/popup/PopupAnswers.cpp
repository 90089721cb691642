/*
 * Builds and checks the small JSON texts that windows exchange. ReadDescription turns a caller's
 * description into a WindowRequest; the answer builders write through a JSON writer, so typed
 * quotes and line breaks are escaped and each answer stays on one line. IsAnswerOf is the matching
 * check for texts that come from elsewhere. The functions share no state and can be called in any
 * order.
 */
#include "PopupAnswers.h"

#include <cstring>

#include "noticewin/PopWinNormal.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace noticewinui {
namespace {

bool ParseObject(const std::string& text, rapidjson::Document* doc) {
  doc->Parse<rapidjson::kParseIterativeFlag>(text.c_str(),
                                             text.size());  // no recursion on deep input
  return !doc->HasParseError() && doc->IsObject();
}

}  // namespace

WindowRequest ReadDescription(int windowType, const char* description) {
  WindowRequest request;
  request.windowType = windowType;
  if (description == nullptr) return request;
  // strnlen bounds the scan, so a description without a closing zero is read for at most 65536
  // bytes and a longer one is cut there.
  std::string text(description, strnlen(description, kMaxDescriptionBytes));
  rapidjson::Document doc;
  // An object returns from this branch even without a "file_name", leaving the name empty.
  // Anything else becomes the file name as it stands: plan.docx fails to parse, and 123 parses but
  // is not an object.
  if (ParseObject(text, &doc)) {
    auto name = doc.FindMember("file_name");
    if (name != doc.MemberEnd() && name->value.IsString())
      request.fileName = name->value.GetString();
    auto severity = doc.FindMember("file_severity");
    if (severity != doc.MemberEnd() && severity->value.IsString()) {
      request.severity = severity->value.GetString();
    }
    return request;
  }
  request.fileName = std::move(text);
  return request;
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

// The password form equals the answer for no password given, so a caller cannot tell the two
// apart. The "{}" for other types does not pass IsAnswerOf.
std::string TimedOutAnswer(int windowType) {
  if (windowType == NoticeWin::kWindowConfirmation) return ConfirmationAnswer("2", "");
  if (windowType == NoticeWin::kWindowArchivePassword) return PasswordAnswer(0, "");
  return "{}";
}

// Copies out one field only, so typed text stays out of the log: {"res":"1","reason":"x"} gives ",
// res=1". Types other than the password window are read as confirmations.
std::string AnswerOutcome(int windowType, const std::string& answer) {
  rapidjson::Document doc;
  if (!ParseObject(answer, &doc)) return "";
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

// Checks types and lengths, not which `res` or `action` value is given. The limit counts the
// decoded bytes, not their escaped form: 4096 bytes pass and 4097 do not. A window type other than
// the two known ones has no valid answer.
bool IsAnswerOf(int windowType, const std::string& answer) {
  rapidjson::Document doc;
  if (!ParseObject(answer, &doc)) return false;
  if (windowType == NoticeWin::kWindowConfirmation) {
    auto res = doc.FindMember("res");
    auto reason = doc.FindMember("reason");
    return res != doc.MemberEnd() && res->value.IsString() && reason != doc.MemberEnd() &&
           reason->value.IsString() && reason->value.GetStringLength() <= kMaxTypedBytes;
  }
  if (windowType == NoticeWin::kWindowArchivePassword) {
    auto action = doc.FindMember("action");
    auto password = doc.FindMember("password");
    return action != doc.MemberEnd() && action->value.IsInt() && password != doc.MemberEnd() &&
           password->value.IsString() && password->value.GetStringLength() <= kMaxTypedBytes;
  }
  return false;
}

}  // namespace noticewinui
