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

Base::SmartPtr<Base::IKORModuleManager> FrameworkModuleManager() {
  static std::mutex mutex;
  static Base::SmartPtr<Base::IKORModuleManager>* manager = nullptr;  // lives until exit
  std::lock_guard<std::mutex> lock(mutex);
  if (manager == nullptr || !*manager) {
    auto created =
        CreateRoot<Base::IKORModuleManager>(kKORBaseLibrary, Base::CLSID_KORModuleManager);
    if (!created) return {};
    manager = new Base::SmartPtr<Base::IKORModuleManager>(std::move(created));
  }
  return *manager;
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
  static std::once_flag once;
  static Base::SmartPtr<Base::IKORWin32Root>* root = nullptr;  // lives until exit
  std::call_once(once, [] {
    auto created = CreateRoot<Base::IKORWin32Root>(kKORBaseWin32Library, Base::CLSID_KORWin32Root);
    if (!created) {
      created = CreateRoot<Base::IKORWin32Root>(kKORBaseLibrary, Base::CLSID_KORWin32Root);
    }
    root = new Base::SmartPtr<Base::IKORWin32Root>(std::move(created));
  });
  return *root;
}

bool GetAgentFolder(std::u16string* folder) {
  auto paths = GetModuleInterface<Base::IPathService>(kModuleBase, Base::IID_IPathService);
  if (!paths) return false;
  NSFRAMEWORK::SimpleString answer;
  if (paths->GetFolder(Base::kPathAgentFolder, 0, &answer) != Base::KOR_OK) return false;
  *folder = answer.str();
  return true;
}

}  // namespace cg
