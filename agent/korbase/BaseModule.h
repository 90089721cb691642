// "module.base": the logger, the path service and the numbered settings.
#ifndef KORBASE_BASEMODULE_H_
#define KORBASE_BASEMODULE_H_

#include <memory>
#include <string>

#include "AgentPaths.h"
#include "ConfigStore.h"
#include "kor/KORModules.h"

namespace korbase {

// Folders of the agent tree, answered with a final '/'.
class CPathService
    : public Base::CKORObjectImpl<CPathService, Base::IPathService, Base::IID_IPathService> {
 public:
  explicit CPathService(AgentPaths paths);

  // The agent folder joined with `relative` ('\' or '/' separators). KOR_E_INVALIDARG for null
  // arguments, an absolute path or a ".." component (the answer stays inside the agent folder).
  Base::KORRESULT ResolvePath(const char16_t* relative, NSFRAMEWORK::SimpleString* out) override;
  // kPathAgentFolder, kPathConfigFolder, kPathStateFolder; KOR_E_INVALIDARG for another id or a
  // null out. `flags` is not used.
  Base::KORRESULT GetFolder(uint32_t folderId, uint32_t flags,
                            NSFRAMEWORK::SimpleString* out) override;

 private:
  const AgentPaths m_paths;
};

// Numbered settings read from the common configuration:
//   66562 (kSettingPopupsWanted): section "base", key "popup_enabled", default 1.
// Any other number answers 0.
class CSettingQuery
    : public Base::CKORObjectImpl<CSettingQuery, Base::ISettingQuery, Base::IID_ISettingQuery> {
 public:
  explicit CSettingQuery(std::shared_ptr<CConfigStore> store);
  int32_t QuerySetting(uint32_t settingId) override;

 private:
  const std::shared_ptr<CConfigStore> m_store;
};

// The factory of "module.base": IID_ILogger (a new logger each time), IID_IPathService,
// IID_ISettingQuery.
Base::KORRESULT CreateBaseModuleObject(const Base::KORGUID* iid, void** out);

}  // namespace korbase

#endif  // KORBASE_BASEMODULE_H_
