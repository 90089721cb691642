// "module.framework.external": the agent's services for its plug-ins.
//
// GetKeyValueEx reads the common configuration (plug-ins ask the "master" section).
// PostPluginMessage records every message (CallRecorder.h) as
//   {"op":"PostPluginMessage","target":...,"name":...,"body":...}
// and delivers the notices of the module ("kor_edlp_msg_popwnd" to "dlpplugin.ext") to the user
// (NoticeDelivery.h). ReportLog keeps the log in the incident spool (STATE/spool/incidents, the
// courier's spool: agent/spool/IncidentSpool.h) with the source "framework", from where the
// courier's uploader sends it. Bad arguments answer KOR_E_INVALIDARG with a message; a record,
// notice or spool entry that cannot be written answers KOR_E_FAIL with a message. Messages are
// English texts; a null message out is allowed. Thread-safe.
#ifndef KORBASE_FRAMEWORKEXTERNAL_H_
#define KORBASE_FRAMEWORKEXTERNAL_H_

#include <memory>
#include <string>

#include "ConfigStore.h"
#include "kor/KORModules.h"

namespace korbase {

class CFrameworkExternal
    : public Base::CKORObjectImpl<CFrameworkExternal, NSFRAMEWORK::IFrameworkExternal,
                                  NSFRAMEWORK::IID_IFrameworkExternal> {
 public:
  CFrameworkExternal(std::shared_ptr<CConfigStore> store, std::string recordFile,
                     std::string spoolDir, std::string noticeLog);

  // 0 with the value; KOR_E_NOTFOUND ("key not found") when the section lacks the key.
  Base::KORRESULT GetKeyValueEx(const char* section, const char* key,
                                NSFRAMEWORK::SimpleString* value,
                                NSFRAMEWORK::SimpleString* message) override;
  Base::KORRESULT PostPluginMessage(const char* target, const char* name, const char* body,
                                    NSFRAMEWORK::SimpleString* answer,
                                    NSFRAMEWORK::SimpleString* message) override;
  Base::KORRESULT ReportLog(const char* logType, const char* logText, int32_t flags,
                            NSFRAMEWORK::SimpleString* message) override;

 private:
  const std::shared_ptr<CConfigStore> m_store;
  const std::string m_recordFile;
  const std::string m_spoolDir;
  const std::string m_noticeLog;
};

inline constexpr const char* kNoticePlugin = "dlpplugin.ext";
inline constexpr const char* kNoticeMessage = "kor_edlp_msg_popwnd";

// The factory of "module.framework.external": IID_IFrameworkExternal.
Base::KORRESULT CreateFrameworkExternalObject(const Base::KORGUID* iid, void** out);

}  // namespace korbase

#endif  // KORBASE_FRAMEWORKEXTERNAL_H_
