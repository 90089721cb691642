/*
 * Answers null for null names and otherwise returns the platform layer's lookup result unchanged.
 */
#include "Win32Root.h"

#include "platform/Compat.h"

namespace korbase {

void* CWin32Root::ResolveFunction(const char* library, const char* function) {
  if (library == nullptr || function == nullptr) return nullptr;
  return cg::platform::ResolveSystemFunction(library, function);
}

}  // namespace korbase
