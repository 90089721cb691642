// "module.commonconfig": the sections of the agent configuration file and its change events.
// One configuration object per process; section objects are made per request and read the shared
// store, so they always answer the file's latest content. Thread-safe.
#ifndef KORBASE_COMMONCONFIG_H_
#define KORBASE_COMMONCONFIG_H_

#include <memory>
#include <optional>
#include <string>

#include "ConfigEventSource.h"
#include "ConfigStore.h"
#include "kor/KORModules.h"

namespace korbase {

// The value as a base-10 integer (optional sign), or nothing when the text is not exactly one.
std::optional<int64_t> ParseInt64(std::string_view text);
// The same within the 32-bit range.
std::optional<int32_t> ParseInt32(std::string_view text);

class CConfigSection : public Base::CKORObjectImpl<CConfigSection, NsCommonConfig::IConfigSection,
                                                   NsCommonConfig::IID_IConfigSection> {
 public:
  CConfigSection(std::string name, std::shared_ptr<CConfigStore> store);

  // 0 with the value (or the default; a null default reads as empty); KOR_E_INVALIDARG for a null
  // key or out.
  Base::KORRESULT GetString(const char16_t* key, const char16_t* defaultValue,
                            NSFRAMEWORK::SimpleString* out) override;
  int64_t GetInt64(const char16_t* key, int64_t defaultValue) override;
  int32_t GetInt32(const char16_t* key, int32_t defaultValue) override;

 private:
  std::optional<std::string> Value(const char16_t* key);

  const std::string m_name;
  const std::shared_ptr<CConfigStore> m_store;
};

class CCommonConfig : public Base::CKORObjectImpl<CCommonConfig, NsCommonConfig::ICommonConfig,
                                                  NsCommonConfig::IID_ICommonConfig> {
 public:
  explicit CCommonConfig(std::shared_ptr<CConfigStore> store);

  Base::KORRESULT GetSection(const char16_t* name, NsCommonConfig::IConfigSection** out) override;
  Base::KORRESULT GetEventSource(NsCommonConfig::IConfigEventSource** out) override;

  const std::shared_ptr<CConfigStore>& Store() const { return m_store; }
  CConfigEventSource* EventSource() const { return m_source.get(); }
  // Stops the notification thread (library unload).
  void Shutdown() { m_source->Shutdown(); }

 private:
  const std::shared_ptr<CConfigStore> m_store;
  const Base::SmartPtr<CConfigEventSource> m_source;
};

// The factory of "module.commonconfig": IID_ICommonConfig and IID_IConfigEventSource.
Base::KORRESULT CreateCommonConfigObject(const Base::KORGUID* iid, void** out);

}  // namespace korbase

#endif  // KORBASE_COMMONCONFIG_H_
