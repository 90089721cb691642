#include "guards/cups/HostPrintCheck.h"

namespace cg::cups_guard {
namespace {

constexpr unsigned char kPrefill = 0xA5;
constexpr int32_t kPrintCommand = 1;

}  // namespace

HostPrintCheck::HostPrintCheck(const std::string& socketPath, uint32_t session) {
  char uuid[64];
  if (!cg_rpc_session_object_uuid(session, uuid, sizeof(uuid))) {
    createError_ = "session " + std::to_string(session) + " has no object UUID";
    return;
  }
  int error = 0;
  client_ = cg_rpc_client_create(socketPath.c_str(), uuid, 0, &error);
  if (client_ == nullptr) createError_ = cg_rpc_error_text(error);
}

HostPrintCheck::~HostPrintCheck() {
  if (client_ != nullptr) cg_rpc_client_destroy(client_);
}

DocumentCheck HostPrintCheck::Check(const std::string& requestJson) {
  if (client_ == nullptr) return {HostAnswer::kNoAnswer, createError_};
  unsigned char reply[2] = {kPrefill, kPrefill};
  uint32_t replyLength = sizeof(reply);
  const int result =
      cg_rpc_command1(client_, kPrintCommand, requestJson.data(),
                      static_cast<uint32_t>(requestJson.size()), nullptr, 0, reply, &replyLength);
  if (result != CG_RPC_OK) return {HostAnswer::kNoAnswer, cg_rpc_error_text(result)};
  if (reply[0] == kPrefill) {  // the controller writes only the first byte
    return {HostAnswer::kNoAnswer, "the host answered without a decision (is a policy loaded?)"};
  }
  return {reply[0] == 0 ? HostAnswer::kPass : HostAnswer::kBlock, ""};
}

}  // namespace cg::cups_guard
