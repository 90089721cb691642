// Exports named after system functions that older systems lack. Each forwards to the function the
// framework's resolver answers at call time; without an address nothing is called and the export
// answers its function's failure value.
#include <cstdint>

#include "host/Exports.h"
#include "platform/Compat.h"
#include "support/Framework.h"

namespace {

using namespace cg::platform;

void* Resolve(const char* library, const char* function) {
  auto root = cg::FrameworkWin32Root();
  if (!root) return nullptr;
  return root->ResolveFunction(library, function);
}

}  // namespace

CG_EXPORT BOOL Compatible_GetNamedPipeClientProcessId(HANDLE pipe, uint32_t* processId) {
  auto fn = reinterpret_cast<PFuncGetNamedPipeClientProcessId>(
      Resolve("Kernel32.dll", "GetNamedPipeClientProcessId"));
  return fn != nullptr ? fn(pipe, processId) : 0;
}

CG_EXPORT uint64_t Compatible_GetTickCount64() {
  auto fn = reinterpret_cast<PFuncGetTickCount64>(Resolve("Kernel32.dll", "GetTickCount64"));
  return fn != nullptr ? fn() : 0;
}

CG_EXPORT BOOL Compatible_InitializeCriticalSectionEx(CRITICAL_SECTION* section, uint32_t spinCount,
                                                      uint32_t flags) {
  (void)flags;  // the flags of the newer function have no counterpart
  return InitializeCriticalSectionAndSpinCount(section, spinCount);
}

CG_EXPORT LONG Compatible_RegDeleteKeyExW(HKEY key, const char16_t* subKey, uint32_t samDesired,
                                          uint32_t reserved) {
  auto fn = reinterpret_cast<PFuncRegDeleteKeyExW>(Resolve("Advapi32.dll", "RegDeleteKeyExW"));
  return fn != nullptr ? fn(key, subKey, samDesired, reserved) : ERROR_PROC_NOT_FOUND;
}

CG_EXPORT LONG Compatible_RegDeleteKeyValueW(HKEY key, const char16_t* subKey,
                                             const char16_t* valueName) {
  auto fn =
      reinterpret_cast<PFuncRegDeleteKeyValueW>(Resolve("Advapi32.dll", "RegDeleteKeyValueW"));
  return fn != nullptr ? fn(key, subKey, valueName) : ERROR_PROC_NOT_FOUND;
}
