#include "platform/Module.h"

#include <dlfcn.h>

#include "platform/LastError.h"

namespace cg::platform {

cg::Result<ModuleHandle> LoadModule(const std::string& path) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* msg = dlerror();
  SetLastError(126);  // ERROR_MOD_NOT_FOUND
  return cg::Status::Unavailable(msg != nullptr ? msg : "cannot load " + path);
}

ModuleHandle FindLoadedModule(const std::string& name) {
  // RTLD_NOLOAD answers a handle only when an object of that name (or soname) is loaded.
  return dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

void* GetModuleSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void FreeModule(ModuleHandle module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace cg::platform
