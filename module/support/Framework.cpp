#include "support/Framework.h"

#include <mutex>

#include "platform/Module.h"

namespace cg {
namespace {

// The framework's roots live in one library here; the win32 root's own name is tried first so
// that a split framework works too.
constexpr const char* kKORBaseLibrary = "KORBase.so";
constexpr const char* kKORBaseWin32Library = "KORBase.win32.so";

// Creates a root object through CreateKORObject of an already loaded library.
template <class T>
Base::SmartPtr<T> CreateRoot(const char* library, const Base::KORGUID& id) {
  Base::SmartPtr<T> root;
  platform::ModuleHandle module = platform::FindLoadedModule(library);
  if (module == nullptr) return root;
  auto create = reinterpret_cast<Base::PFuncCreateKORObject>(
      platform::GetModuleSymbol(module, "CreateKORObject"));
  if (create != nullptr && create(&id, root.Receive()) != Base::KOR_OK) root.Reset();
  // The host keeps the framework loaded for the life of the process; drop our extra reference.
  platform::FreeModule(module);
  return root;
}

}  // namespace

namespace {
// The roots, created on first use and let go when the module unloads (the host unloads the
// framework after the module).
std::mutex g_rootMutex;
Base::SmartPtr<Base::IKORModuleManager> g_manager;
Base::SmartPtr<Base::IKORWin32Root> g_win32Root;
bool g_win32RootTried = false;
}  // namespace

Base::SmartPtr<Base::IKORModuleManager> FrameworkModuleManager() {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  if (!g_manager) {
    g_manager = CreateRoot<Base::IKORModuleManager>(kKORBaseLibrary, Base::CLSID_KORModuleManager);
  }
  return g_manager;
}

Base::KORRESULT GetModuleObject(const char16_t* moduleName, const Base::KORGUID& iid, void** out) {
  if (out == nullptr) return Base::KOR_E_INVALIDARG;
  *out = nullptr;
  auto manager = FrameworkModuleManager();
  if (!manager) return Base::KOR_E_NOINTERFACE;
  Base::PFuncCreateKORObject factory = manager->GetModule(moduleName);
  if (factory == nullptr) return Base::KOR_E_NOINTERFACE;
  return factory(&iid, out);
}

Base::SmartPtr<Base::IKORWin32Root> FrameworkWin32Root() {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  if (!g_win32RootTried) {
    g_win32RootTried = true;
    g_win32Root = CreateRoot<Base::IKORWin32Root>(kKORBaseWin32Library, Base::CLSID_KORWin32Root);
    if (!g_win32Root) {
      g_win32Root = CreateRoot<Base::IKORWin32Root>(kKORBaseLibrary, Base::CLSID_KORWin32Root);
    }
  }
  return g_win32Root;
}

bool GetAgentFolder(std::u16string* folder) {
  auto paths = GetModuleInterface<Base::IPathService>(kModuleBase, Base::IID_IPathService);
  if (!paths) return false;
  NSFRAMEWORK::SimpleString answer;
  if (paths->GetFolder(Base::kPathAgentFolder, 0, &answer) != Base::KOR_OK) return false;
  *folder = answer.str();
  return true;
}

// The common configuration's value of `key` in `section` (empty when missing or unreadable).
std::u16string CommonConfigString(const char16_t* section, const char16_t* key) {
  auto config = GetModuleInterface<NsCommonConfig::ICommonConfig>(
      kModuleCommonConfig, NsCommonConfig::IID_ICommonConfig);
  if (!config) return std::u16string();
  Base::SmartPtr<NsCommonConfig::IConfigSection> values;
  if (config->GetSection(section, reinterpret_cast<NsCommonConfig::IConfigSection**>(
                                      values.Receive())) != Base::KOR_OK ||
      !values) {
    return std::u16string();
  }
  NSFRAMEWORK::SimpleString value;
  if (values->GetString(key, u"", &value) != Base::KOR_OK) return std::u16string();
  return value.str();
}

}  // namespace cg
