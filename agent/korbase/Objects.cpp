/*
 * Reads the vtable pointer in an object's first word and asks dladdr whether a loaded library
 * contains that address.
 */
#include "Objects.h"

#include <dlfcn.h>

namespace korbase {

bool CodeStillLoaded(const void* object) {
  if (object == nullptr) return false;
  const void* vtable = *static_cast<const void* const*>(object);
  Dl_info info{};
  return dladdr(vtable, &info) != 0;
}

}  // namespace korbase
