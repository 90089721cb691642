/*
 * Answers plug-in calls by passing them to the configuration store, the call record, the notice
 * delivery or the incident spool. Each method checks its arguments first, does its work, and ends
 * in Fail or Succeed, which set both the code and the optional message text. The object's own
 * fields are fixed at construction, so its methods share no changing state of their own.
 */
#include "FrameworkExternal.h"

#include <cstring>

#include "AgentPaths.h"
#include "CallRecorder.h"
#include "CommonConfig.h"
#include "agent/spool/IncidentSpool.h"
#include "NoticeDelivery.h"
#include "Objects.h"
#include "ProcessObjects.h"
#include "Text.h"

namespace korbase {
namespace {

// Returns the code it was given, so a caller can set the text and leave in one statement.
Base::KORRESULT Fail(Base::KORRESULT code, std::u16string_view text,
                     NSFRAMEWORK::SimpleString* message) {
  if (message != nullptr) message->Assign(text);
  return code;
}

// Clears the message so that text from an earlier failed call does not remain beside a success
// code.
Base::KORRESULT Succeed(NSFRAMEWORK::SimpleString* message) {
  if (message != nullptr) message->Clear();
  return Base::KOR_OK;
}

// Null, or longer than a record may hold.
bool BadText(const char* text) { return text == nullptr || std::strlen(text) > kMaxRecordedText; }

}  // namespace

CFrameworkExternal::CFrameworkExternal(std::shared_ptr<CConfigStore> store, std::string recordFile,
                                       std::string spoolDir, std::string noticeLog)
    : m_store(std::move(store)),
      m_recordFile(std::move(recordFile)),
      m_spoolDir(std::move(spoolDir)),
      m_noticeLog(std::move(noticeLog)) {}

Base::KORRESULT CFrameworkExternal::GetKeyValueEx(const char* section, const char* key,
                                                  NSFRAMEWORK::SimpleString* value,
                                                  NSFRAMEWORK::SimpleString* message) {
  if (section == nullptr || key == nullptr || value == nullptr) {
    return Fail(Base::KOR_E_INVALIDARG, u"invalid argument: section, key and value are required",
                message);
  }
  // A key written with nothing after its equals sign is found and gives an empty value; only an
  // absent section or key leaves the optional empty. On failure the caller's value is not touched.
  std::optional<std::string> found = m_store->Value(section, key);
  if (!found) return Fail(Base::KOR_E_NOTFOUND, u"key not found", message);
  value->Assign(ToUtf16(*found));
  return Succeed(message);
}

Base::KORRESULT CFrameworkExternal::PostPluginMessage(const char* target, const char* name,
                                                      const char* body,
                                                      NSFRAMEWORK::SimpleString* answer,
                                                      NSFRAMEWORK::SimpleString* message) {
  if (BadText(target) || BadText(name) || BadText(body)) {
    return Fail(Base::KOR_E_INVALIDARG,
                u"invalid argument: target, name and body are required (at most 16 MiB each)",
                message);
  }
  // Cleared only after the arguments pass, so a rejected call leaves the caller's answer as it
  // was.
  if (answer != nullptr) answer->Clear();
  // The record comes before the delivery: a message that cannot be recorded is not delivered,
  // while a notice that fails to be delivered has already been recorded. A caller that repeats
  // such a call therefore records it twice.
  if (!RecordCall(
          m_recordFile, "PostPluginMessage",
          {TextField("target", target), TextField("name", name), TextField("body", body)})) {
    return Fail(Base::KOR_E_FAIL, u"cannot record the message", message);
  }
  // Both the target and the name must match exactly; any other pair is recorded and then reported
  // as a success.
  if (std::strcmp(target, kNoticePlugin) == 0 && std::strcmp(name, kNoticeMessage) == 0) {
    if (!DeliverNotice(m_noticeLog, body)) {
      return Fail(Base::KOR_E_FAIL, u"cannot deliver the notice", message);
    }
  }
  return Succeed(message);
}

Base::KORRESULT CFrameworkExternal::ReportLog(const char* logType, const char* logText,
                                              int32_t flags, NSFRAMEWORK::SimpleString* message) {
  if (BadText(logType) || BadText(logText)) {
    return Fail(Base::KOR_E_INVALIDARG,
                u"invalid argument: log type and log text are required (at most 16 MiB each)",
                message);
  }
  // The spool has its own limit for the text, checked after BadText because strlen needs a
  // non-null pointer.
  if (std::strlen(logText) > reportcourier::kMaxSpoolLogBytes) {
    return Fail(Base::KOR_E_INVALIDARG, u"invalid argument: the log text is too long", message);
  }
  // The spool object is built for each call from the folder path, so nothing of it is kept between
  // reports.
  reportcourier::CIncidentSpool spool(m_spoolDir);
  cg::Result<std::string> kept = spool.Add(logType, logText, "framework", {});
  if (!kept.ok()) {
    return Fail(Base::KOR_E_FAIL, u"cannot keep the report: " + ToUtf16(kept.status().message()),
                message);
  }
  return Succeed(message);
}

// Once out is known to be non-null it is set to null, so the refusals below leave no stale pointer
// with the caller. A null iid is answered like an unknown one.
Base::KORRESULT CreateFrameworkExternalObject(const Base::KORGUID* iid, void** out) {
  if (out == nullptr) return Base::KOR_E_INVALIDARG;
  *out = nullptr;
  if (iid == nullptr || !(*iid == NSFRAMEWORK::IID_IFrameworkExternal)) {
    return Base::KOR_E_NOINTERFACE;
  }
  Base::SmartPtr<CCommonConfig> config = SharedCommonConfig();
  if (!config) return Base::KOR_E_FAIL;
  // The new object receives the store as a shared pointer, so the store outlives the local config
  // reference.
  return HandOutNew<NSFRAMEWORK::IFrameworkExternal>(
      new CFrameworkExternal(config->Store(), Paths().recordFile, Paths().spoolDir,
                             Paths().noticeLog),
      out);
}

}  // namespace korbase
