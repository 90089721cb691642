// "module.framework.external": the agent's services for its plug-ins.
//
// GetKeyValueEx reads the common configuration. PostPluginMessage and ReportLog do not reach an
// agent yet: each call is recorded (CallRecorder.h) as
//   {"op":"PostPluginMessage","target":...,"name":...,"body":...}
//   {"op":"ReportLog","log_type":...,"log_text":...,"flags":N}
// and answered 0. Bad arguments answer KOR_E_INVALIDARG with a message; a record that cannot be
// written answers KOR_E_FAIL with a message. Messages are English texts; a null message out is
// allowed. Thread-safe.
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
  CFrameworkExternal(std::shared_ptr<CConfigStore> store, std::string recordFile);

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
};

// The factory of "module.framework.external": IID_IFrameworkExternal.
Base::KORRESULT CreateFrameworkExternalObject(const Base::KORGUID* iid, void** out);

}  // namespace korbase

#endif  // KORBASE_FRAMEWORKEXTERNAL_H_
