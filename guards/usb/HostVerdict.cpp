/*
 * Asks the host process over RPC whether a staged file may reach the volume. The constructor opens
 * one client that every question reuses and the destructor closes it. Each question is sent as a
 * JSON request, and the first reply byte decides. Without a usable decision, the verdict comes
 * from the configured `unreachable` setting, and a reason text says why.
 */
#include "guards/usb/HostVerdict.h"

#include <ctime>

#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace cg::usb {
namespace {

constexpr int32_t kCommandFileAccess = 2;
constexpr uint8_t kPrefill = 0xA5;  // a reply byte the host did not write keeps it
constexpr uint8_t kDecisionPass = 0;
constexpr uint8_t kDecisionBlock = 1;

}  // namespace

// The host gets the path of the staged copy, not the content. The writer escapes quotes and
// backslashes, so unusual file names keep the JSON well formed.
std::string VerdictRequestJson(const std::string& stagedPath, const std::string& destination,
                               const WriterInfo& writer) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> json(text);
  json.StartObject();
  json.Key("event_time");
  json.Int64(int64_t(std::time(nullptr)));
  json.Key("sourceapp_account");
  json.String(writer.account);
  json.Key("source_file");
  json.String(stagedPath);
  json.Key("dest_file");
  json.String(destination);
  json.Key("process_name");
  json.String(writer.process);
  json.EndObject();
  return std::string(text.GetString(), text.GetSize());
}

HostVerdict::HostVerdict(const UsbSettings& settings) : m_unreachable(settings.unreachable) {
  // Session 0's object, which the host always registers: the daemon belongs to no desktop session
  // of its own (it serves the volume for whoever writes).
  char objectUuid[48];
  cg_rpc_session_object_uuid(0, objectUuid, sizeof(objectUuid));
  m_client = cg_rpc_client_create(settings.socketPath.c_str(), objectUuid,
                                  settings.answerTimeoutSeconds * 1000, &m_createError);
}

HostVerdict::~HostVerdict() {
  if (m_client != nullptr) cg_rpc_client_destroy(m_client);
}

VerdictAnswer HostVerdict::Ask(const std::string& stagedPath, const std::string& destination,
                               const WriterInfo& writer) {
  VerdictAnswer answer;
  // With no client the call below is skipped, so this value must already be an error: the creation
  // error if there is one, else a general one.
  int result = m_createError != 0 ? m_createError : CG_RPC_ERR_ARGUMENT;
  uint8_t reply[2] = {kPrefill, kPrefill};
  if (m_client != nullptr) {
    const std::string request = VerdictRequestJson(stagedPath, destination, writer);
    uint32_t replyLength = sizeof(reply);
    result = cg_rpc_command1(m_client, kCommandFileAccess, request.data(), uint32_t(request.size()),
                             nullptr, 0, reply, &replyLength);
  }
  // Both checks are needed: a call can succeed and leave the byte at 0xA5. For example, 1 gives an
  // answered block, while 7 falls through to the reasons below.
  if (result == CG_RPC_OK && (reply[0] == kDecisionPass || reply[0] == kDecisionBlock)) {
    answer.answered = true;
    answer.verdict = reply[0] == kDecisionPass ? Verdict::kPass : Verdict::kBlock;
    return answer;
  }
  if (result != CG_RPC_OK) {
    answer.reason = cg_rpc_error_text(result);
  } else if (reply[0] == kPrefill) {
    answer.reason = "the host did not decide (no policy loaded?)";
  } else {
    answer.reason = "the host answered the unknown decision " + std::to_string(reply[0]);
  }
  // `answered` is not set on this path, which lets a caller tell this fallback from the host's own
  // decision.
  answer.verdict = m_unreachable == Unreachable::kPass ? Verdict::kPass : Verdict::kBlock;
  return answer;
}

}  // namespace cg::usb
