/*
 * Turns the reply buffer of a completed call into a printed answer, an exit status or a JSON
 * object. All three rest on the prefill: a buffer that still holds nothing but kReplyPrefill means
 * the host wrote no answer. AnswerText and AnswerExitStatus test the same cases in the same order,
 * so a new reply kind or decision has to be added to both. AnswerJson takes its answer from
 * AnswerText and recognises "sent" and "unanswered" by their exact words.
 */
#include "tools/cgctl/ReplyText.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "base/Hex.h"

namespace cg::cgctl {
namespace {

// True for an empty buffer too, so a caller that gets false may read reply[0].
bool Untouched(const std::string& reply) {
  return std::all_of(reply.begin(), reply.end(),
                     [](char c) { return static_cast<uint8_t>(c) == kReplyPrefill; });
}

// The length is clamped to the buffer, then the text ends at its first NUL; without a NUL, the
// trailing prefill is trimmed instead. With length 8 and a buffer of "hit", a NUL and four prefill
// bytes, the result is "hit".
std::string ReplyTextPart(const std::string& reply, uint32_t replyLength) {
  std::string text = reply.substr(0, std::min<size_t>(replyLength, reply.size()));
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  while (!text.empty() && static_cast<uint8_t>(text.back()) == kReplyPrefill) text.pop_back();
  return text;
}

// The validating writer's String() answers false at the first malformed sequence; what it wrote is
// thrown away. AnswerJson asks here first because its own writer does not validate.
bool IsValidUtf8(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                    rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>
      writer(buffer);
  return writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

std::string AnswerText(const CgctlCall& call, const std::string& reply, uint32_t replyLength) {
  if (call.oneway || call.replyKind == ReplyKind::kNone) return "sent";
  if (Untouched(reply)) return "unanswered";
  if (call.replyKind == ReplyKind::kText) return ReplyTextPart(reply, replyLength);
  const uint8_t decision = static_cast<uint8_t>(reply[0]);
  if (decision == 0) return "pass";
  if (decision == 1) return "block";
  return std::to_string(decision);
}

int AnswerExitStatus(const CgctlCall& call, const std::string& reply, uint32_t replyLength) {
  if (call.oneway || call.replyKind == ReplyKind::kNone) return kExitPass;
  if (Untouched(reply)) return kExitUnanswered;
  if (call.replyKind == ReplyKind::kText) {
    return ReplyTextPart(reply, replyLength).empty() ? kExitUnanswered : kExitBlock;
  }
  const uint8_t decision = static_cast<uint8_t>(reply[0]);
  if (decision == 0) return kExitPass;
  if (decision == 1) return kExitBlock;
  return kExitOtherDecision;
}

std::string AnswerJson(const CgctlCall& call, int result, const std::string& error,
                       const std::string& reply, uint32_t replyLength,
                       const std::optional<std::string>& notScanned) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("procedure");
  writer.String(call.oneway ? "Command2" : "Command1");
  writer.Key("command");
  // The cast writes a negative command number as its unsigned 32-bit value: -1 becomes 4294967295.
  writer.Int64(static_cast<uint32_t>(call.command));
  // A negative result is a local error and not a host status, so it gets no "status" key.
  if (result > 0) {
    writer.Key("status");
    writer.Int(result);
  } else if (result == 0) {
    writer.Key("status");
    writer.Int(0);
  }
  // Returns before the reply is looked at: after a failure it may be empty, as when a named file
  // could not be read.
  if (result != 0) {
    if (!call.oneway && call.replyKind != ReplyKind::kNone) {
      writer.Key("scanned");
      writer.Bool(false);
    }
    writer.Key("error");
    writer.String(error.c_str());
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
  }
  const std::string answer = AnswerText(call, reply, replyLength);
  const bool answered = answer != "unanswered" && answer != "sent";
  writer.Key("answered");
  writer.Bool(answered);
  if (!call.oneway && call.replyKind != ReplyKind::kNone) {
    writer.Key("scanned");
    writer.Bool(answered && !notScanned);
    // A reason that is not valid UTF-8 is left out, but "scanned" stays false.
    if (notScanned && IsValidUtf8(*notScanned)) {
      writer.Key("reason");
      writer.String(notScanned->data(), static_cast<rapidjson::SizeType>(notScanned->size()));
    }
    writer.Key("reply_length");
    writer.Uint(replyLength);
  }
  // Being answered implies a buffer that is not empty, so reply[0] exists. Decision 1 gives
  // "decision":1 with "answer":"block"; decision 7 gives 7 and "7".
  if (call.replyKind == ReplyKind::kDecision && answered) {
    writer.Key("decision");
    writer.Uint(static_cast<uint8_t>(reply[0]));
    writer.Key("answer");
    writer.String(answer.c_str());
  } else if (call.replyKind == ReplyKind::kText && answered) {
    if (IsValidUtf8(answer)) {
      writer.Key("reply");
      writer.String(answer.data(), static_cast<rapidjson::SizeType>(answer.size()));
    } else {
      // Hex keeps the exact bytes of a reply that a JSON string could not carry as valid UTF-8.
      writer.Key("reply_hex");
      writer.String(HexEncode(answer).c_str());
    }
  } else {
    writer.Key("answer");
    writer.String(answer.c_str());
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace cg::cgctl
