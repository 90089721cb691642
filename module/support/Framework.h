// Access to the agent framework that the host has already loaded (KORBase.so). The module never
// loads the framework: it finds it among the loaded objects and calls its CreateKORObject. When the
// framework is missing every accessor answers nothing and the caller skips its feature.
#ifndef CG_SUPPORT_FRAMEWORK_H_
#define CG_SUPPORT_FRAMEWORK_H_

#include <string>

#include "kor/KORBase.h"
#include "kor/KORModules.h"

namespace cg {

inline constexpr char16_t kModuleBase[] = u"module.base";
inline constexpr char16_t kModuleCommonConfig[] = u"module.commonconfig";
inline constexpr char16_t kModuleFrameworkExternal[] = u"module.framework.external";
inline constexpr char16_t kModulePopWinMgr[] = u"module.popwinmgr";

// The module manager, created once per process from the loaded framework; empty when the
// framework is not loaded. Thread-safe.
Base::SmartPtr<Base::IKORModuleManager> FrameworkModuleManager();

// Stores in *out a new reference to interface `iid` of module `moduleName`. Answers
// KOR_E_INVALIDARG for a null out, KOR_E_NOINTERFACE when there is no such module (or no
// framework), else what the module's factory answers.
Base::KORRESULT GetModuleObject(const char16_t* moduleName, const Base::KORGUID& iid, void** out);

template <class T>
Base::SmartPtr<T> GetModuleInterface(const char16_t* moduleName, const Base::KORGUID& iid) {
  Base::SmartPtr<T> holder;
  if (GetModuleObject(moduleName, iid, holder.Receive()) != Base::KOR_OK) holder.Reset();
  return holder;
}

// The win32 root (function resolver), created once per process; empty without the framework.
Base::SmartPtr<Base::IKORWin32Root> FrameworkWin32Root();

// The agent's folder from the framework's path service, UTF-16 with a final separator; false
// when the path service is not available.
bool GetAgentFolder(std::u16string* folder);

// The text value of `key` in `section` of the agent's common configuration; empty when it is
// missing, or the configuration cannot be read.
std::u16string CommonConfigString(const char16_t* section, const char16_t* key);

}  // namespace cg

#endif  // CG_SUPPORT_FRAMEWORK_H_
