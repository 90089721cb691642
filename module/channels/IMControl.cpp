#include "channels/IMControl.h"

#include <cstdint>
#include <string>

#include "channels/DecisionReply.h"
#include "scaninput/ScanObjectSet.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

constexpr ImClient kClients[] = {
    {"QQ", "31", "3"},          {"WEIXIN", "32", "3"},    {"FEIQ", "33", "3"},
    {"WORK_WEIXIN", "36", "3"}, {"DING_TALK", "37", "3"},
};

// The message: UTF-16LE up to its first NUL or the buffer's end, at most `limit` units, then
// " [cut]".
std::u16string MessageText(const uint8_t* bytes, uint32_t length, size_t limit) {
  std::u16string text;
  if (bytes == nullptr) return text;
  size_t units = 0;
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    char16_t c = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (c == u'\0') break;
    if (units++ < limit) text.push_back(c);
  }
  if (units > limit) text += u" [cut]";
  return text;
}

// What the log shows of a message: it carries what the policy protects, so only its length and
// digest, unless debug output is on (then its first kLoggedMessageUnits units).
std::string LoggedMessage(const uint8_t* bytes, uint32_t length) {
  if (LogProtectedTextsInFull()) {
    return Utf16ToUtf8(MessageText(bytes, length, CIMControl::kLoggedMessageUnits));
  }
  return LogDigestOf(Utf16ToUtf8(MessageText(bytes, length, SIZE_MAX)));
}

}  // namespace

const ImClient* FindImClient(std::string_view channelName) {
  for (const ImClient& client : kClients) {
    if (channelName == client.channelName) return &client;
  }
  return nullptr;
}

bool ApplyImClient(RequestMap* request) {
  (*request)["channel_id"] = "3";
  const ImClient* client = FindImClient((*request)["CHANNEL_NAME"]);
  if (client == nullptr) return false;
  (*request)["channelitem_id"] = client->channelItemId;
  (*request)["channel_id"] = client->channelId;
  return true;
}

CIMControl::CIMControl(PolicyStore* store) {
  m_pPolicyStore = store;
  m_strChannelName = "IM";
  m_strFileName = "\xBC\xB4\xCA\xB1\xCD\xA8\xD1\xB6";  // 即时通讯 in code page 936
}

uint32_t CIMControl::HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                                   const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                                   uint32_t* replyLength) {
  (void)command;
  try {
    Handle(first, firstLength, second, secondLength, reply, replyLength);
  } catch (...) {
    LogLine(kLogFailure, std::string_view("[dlp][channelguard][im] catch an exception."));
  }
  return 0;
}

void CIMControl::Handle(const uint8_t* first, uint32_t firstLength, const uint8_t* second,
                        uint32_t secondLength, uint8_t* reply, uint32_t* replyLength) {
  // The command keeps its own engine reference for the whole scan; a record too long to read
  // does not pass unread.
  std::shared_ptr<CPolicyEngine> engine;
  RequestMap request;
  if (!BeginCommand(first, firstLength, reply, replyLength, "[dlp][channelguard][im]", &engine,
                    &request)) {
    return;
  }
  const std::string client = request["CHANNEL_NAME"];
  if (!ApplyImClient(&request)) {
    LogLine(kLogFailure, "[dlp][channelguard][im] unkown channel name:" + client);
    return;
  }

  CScanObjectSet objects;
  objects.AddChannel(client, "");
  LogLine(kLogRoutine, "[dlp][channelguard][im] receive message content: " +
                           LoggedMessage(second, secondLength));
  // The text property points into the second RPC buffer, which lives until the handler returns.
  objects.AddText(vndlp::common::kKindTextContent, second, second != nullptr ? secondLength : 0,
                  "utf-16le");

  const VerdictProbe probe = VerdictProbe::ForText(m_strChannelName, client, "", second,
                                                   second != nullptr ? secondLength : 0);
  if (AnsweredFromCache(probe, engine)) {
    WriteDecisionReply(reply, replyLength, kDecisionPass);
    return;
  }

  WriteDecisionReply(reply, replyLength,
                     ScanAndDecide(engine, objects, request, probe, "[dlp][channelguard][im]"));
}

}  // namespace cg
