// The library's entry point and its module manager.
//
// CreateKORObject answers the roots: the module manager, the win32 root and the guard root. The
// module manager answers the factory of each module by name; the modules are listed once, below.
#include <cstring>

#include "BaseModule.h"
#include "CommonConfig.h"
#include "FrameworkExternal.h"
#include "Objects.h"
#include "PopWinManager.h"
#include "Text.h"
#include "Win32Root.h"
#include "kor/KORBase.h"
#include "kor/KORModules.h"

namespace korbase {
namespace {

struct ModuleEntry {
  const char16_t* name;
  Base::PFuncCreateKORObject factory;
};

// Every module of the framework.
constexpr ModuleEntry kModules[] = {
    {u"module.base", &CreateBaseModuleObject},
    {u"module.commonconfig", &CreateCommonConfigObject},
    {u"module.framework.external", &CreateFrameworkExternalObject},
    {u"module.popwinmgr", &CreatePopWinManagerObject},
};

class CModuleManager : public Base::CKORObjectImpl<CModuleManager, Base::IKORModuleManager,
                                                   Base::CLSID_KORModuleManager> {
 public:
  Base::PFuncCreateKORObject GetModule(const char16_t* moduleName) override {
    if (moduleName == nullptr) return nullptr;
    std::u16string_view name(moduleName);
    for (const ModuleEntry& module : kModules) {
      if (name == module.name) return module.factory;
    }
    return nullptr;
  }
};

// The guard root: nothing of it is used yet, so it is a bare framework object.
class CGuardRoot
    : public Base::CKORObjectImpl<CGuardRoot, Base::ISmartUnknown, Base::CLSID_GuardBaseRoot> {};

}  // namespace
}  // namespace korbase

KOR_EXPORT Base::KORRESULT CreateKORObject(const Base::KORGUID* id, void** out) {
  using namespace korbase;
  if (id == nullptr || out == nullptr) return Base::KOR_E_INVALIDARG;
  *out = nullptr;
  if (*id == Base::CLSID_KORModuleManager) {
    return HandOutNew<Base::IKORModuleManager>(new CModuleManager, out);
  }
  if (*id == Base::CLSID_KORWin32Root) {
    return HandOutNew<Base::IKORWin32Root>(new CWin32Root, out);
  }
  if (*id == Base::CLSID_GuardBaseRoot) {
    return HandOutNew<Base::ISmartUnknown>(new CGuardRoot, out);
  }
  return Base::KOR_E_NOINTERFACE;
}
