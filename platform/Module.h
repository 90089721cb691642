// Loading shared objects: LoadLibrary, GetProcAddress and the lookup of a module that the process
// has already loaded (by its file name, e.g. "KORBase.so", matched against the loaded objects'
// sonames), without loading it.
#ifndef CG_PLATFORM_MODULE_H_
#define CG_PLATFORM_MODULE_H_

#include <string>

#include "base/Status.h"

namespace cg::platform {

using ModuleHandle = void*;

// Loads the library at `path` (a full path, or a bare file name looked up as dlopen(3) does) and
// answers its handle, never null; give it back with FreeModule. On failure answers unavailable
// with dlerror()'s text and sets the thread's last error to 126 (ERROR_MOD_NOT_FOUND).
cg::Result<ModuleHandle> LoadModule(const std::string& path);
// The handle of an already loaded module named `name`, or null. Does not load anything. The
// handle holds a reference: give it back with FreeModule.
ModuleHandle FindLoadedModule(const std::string& name);
void* GetModuleSymbol(ModuleHandle module, const char* name);
void FreeModule(ModuleHandle module);

}  // namespace cg::platform

#endif  // CG_PLATFORM_MODULE_H_
