/*
 * Builds the base module's objects on request and implements two of them: one answers agent paths
 * as UTF-16 text, the other numbered settings. The factory compares the requested interface id
 * with the ids it knows and creates a new object for a match. The path object works on its own
 * copy of the paths, while the settings object shares the store of the process-wide configuration
 * and asks it again at each query.
 */
#include "BaseModule.h"

#include "CommonConfig.h"
#include "Logger.h"
#include "Objects.h"
#include "ProcessObjects.h"
#include "Text.h"
#include "platform/Paths.h"

namespace korbase {
namespace {

struct NumberedSetting {
  uint32_t id;
  const char* section;
  const char* key;
  int32_t defaultValue;
};

// Every numbered setting, in one place.
constexpr NumberedSetting kSettings[] = {
    {Base::kSettingPopupsWanted, "base", "popup_enabled", 1},
};

// An existing final '/' is kept, so "/a" becomes "/a/" while "/" stays "/"; an empty folder also
// gives "/".
std::u16string WithFinalSeparator(const std::string& folder) {
  std::u16string out = ToUtf16(folder);
  if (out.empty() || out.back() != u'/') out += u'/';
  return out;
}

// True when no component of the path is "..".
bool StaysInside(std::string_view path) {
  size_t start = 0;
  // Whole components are compared: "a/.." is cut into "a" (0 to 1) and ".." (2 to 4) and refused,
  // while "..a" passes.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

CPathService::CPathService(AgentPaths paths) : m_paths(std::move(paths)) {}

Base::KORRESULT CPathService::ResolvePath(const char16_t* relative,
                                          NSFRAMEWORK::SimpleString* out) {
  if (relative == nullptr || out == nullptr) return Base::KOR_E_INVALIDARG;
  // Separators are converted before the checks, because both look only for '/'.
  std::string path = cg::platform::ToNativeSeparators(ToUtf8(relative));
  if (!path.empty() && path[0] == '/') return Base::KOR_E_INVALIDARG;
  if (!StaysInside(path)) return Base::KOR_E_INVALIDARG;
  out->Assign(ToUtf16(cg::platform::JoinPath(m_paths.root, path)));
  return Base::KOR_OK;
}

Base::KORRESULT CPathService::GetFolder(uint32_t folderId, uint32_t flags,
                                        NSFRAMEWORK::SimpleString* out) {
  if (out == nullptr) return Base::KOR_E_INVALIDARG;
  switch (folderId) {
    case Base::kPathAgentFolder: out->Assign(WithFinalSeparator(m_paths.root)); break;
    case Base::kPathConfigFolder: out->Assign(WithFinalSeparator(m_paths.configDir)); break;
    case Base::kPathStateFolder: out->Assign(WithFinalSeparator(m_paths.stateDir)); break;
    default: return Base::KOR_E_INVALIDARG;
  }
  return Base::KOR_OK;
}

CSettingQuery::CSettingQuery(std::shared_ptr<CConfigStore> store) : m_store(std::move(store)) {}

int32_t CSettingQuery::QuerySetting(uint32_t settingId) {
  for (const NumberedSetting& setting : kSettings) {
    if (setting.id != settingId) continue;
    std::optional<std::string> text = m_store->Value(setting.section, setting.key);
    if (!text) return setting.defaultValue;
    // Text that is not a 32-bit integer counts like a missing value, so "yes" for popup_enabled
    // answers 1.
    return ParseInt32(*text).value_or(setting.defaultValue);
  }
  return 0;
}

Base::KORRESULT CreateBaseModuleObject(const Base::KORGUID* iid, void** out) {
  if (out == nullptr) return Base::KOR_E_INVALIDARG;
  *out = nullptr;
  if (iid == nullptr) return Base::KOR_E_NOINTERFACE;
  if (*iid == Base::IID_ILogger) {
    return HandOutNew<Base::ILogger>(new CLogger(Paths().logDir), out);
  }
  if (*iid == Base::IID_IPathService) {
    return HandOutNew<Base::IPathService>(new CPathService(Paths()), out);
  }
  if (*iid == Base::IID_ISettingQuery) {
    Base::SmartPtr<CCommonConfig> config = SharedCommonConfig();
    if (!config) return Base::KOR_E_FAIL;
    return HandOutNew<Base::ISettingQuery>(new CSettingQuery(config->Store()), out);
  }
  return Base::KOR_E_NOINTERFACE;
}

}  // namespace korbase
