/*
 * Carries out a few Windows calls on POSIX sockets, pthread mutexes and the registry store, and
 * hands out the addresses of five of them by name. The two registry deletions turn root and subkey
 * into one UTF-8 path, run on the store and translate its status into a Windows error code. A
 * critical section must be initialised before it is entered, and deleted only when nobody holds
 * it.
 */
#include "platform/Compat.h"

#include <sys/socket.h>

#include <cstring>
#include <string>

#include "platform/Conversion.h"
#include "platform/Locale.h"
#include "platform/Registry.h"
#include "platform/Tick.h"

namespace cg::platform {
namespace {

bool EqualNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

LONG ToWinError(RegStatus st) {
  switch (st) {
    case RegStatus::kOk: return ERROR_SUCCESS;
    case RegStatus::kKeyNotFound:
    case RegStatus::kValueNotFound: return ERROR_FILE_NOT_FOUND;
    case RegStatus::kHasSubkeys: return ERROR_ACCESS_DENIED;
    default: return 1010;  // ERROR_BADKEY
  }
}

// Writes *path only on success. The subkey must be null-terminated; u"Software\\X" gives kHKLM
// followed by "\Software\X".
bool KeyPath(HKEY root, const char16_t* subKey, std::string* path) {
  if (root != HKEY_LOCAL_MACHINE || subKey == nullptr) return false;
  std::string sub;
  WideToMultiByte(CP_UTF8, std::u16string_view(subKey), &sub);
  *path = std::string(kHKLM) + "\\" + sub;
  return true;
}

}  // namespace

BOOL GetNamedPipeClientProcessId(HANDLE pipe, uint32_t* processId) {
  if (processId == nullptr) return 0;
  ucred cred{};
  socklen_t len = sizeof(cred);
  // The kernel answers with pid 0 when it has no peer process to name in this pid namespace, so
  // that counts as failure too; *processId then stays untouched.
  if (getsockopt(int(pipe), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return 0;
  *processId = uint32_t(cred.pid);
  return 1;
}

uint64_t GetTickCount64Impl() { return GetTickCount64(); }

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, uint32_t spinCount) {
  if (section == nullptr) return 0;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A default mutex could block its own holder on a second enter. With this type, each enter needs
  // its own leave before another thread gets in.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&section->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  section->spinCount = spinCount;
  return rc == 0 ? 1 : 0;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_destroy(&section->mutex); }
void EnterCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_lock(&section->mutex); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_unlock(&section->mutex); }

LONG RegDeleteKeyExW(HKEY key, const char16_t* subKey, uint32_t samDesired, uint32_t reserved) {
  std::string path;
  if (!KeyPath(key, subKey, &path) || reserved != 0) return ERROR_INVALID_PARAMETER;
  return ToWinError(RegistryStore().DeleteKey(path));
}

LONG RegDeleteKeyValueW(HKEY key, const char16_t* subKey, const char16_t* valueName) {
  std::string path;
  // A null subkey means the key itself here, so it becomes an empty one; RegDeleteKeyExW refuses
  // null instead.
  if (!KeyPath(key, subKey != nullptr ? subKey : u"", &path)) return ERROR_INVALID_PARAMETER;
  std::string name;
  if (valueName != nullptr) WideToMultiByte(CP_UTF8, std::u16string_view(valueName), &name);
  return ToWinError(RegistryStore().DeleteValue(path, name));
}

// Function names must match in case, unlike the library's. Cast the address back to the function's
// exact type before calling it.
void* ResolveSystemFunction(const char* library, const char* function) {
  if (library == nullptr || function == nullptr) return nullptr;
  if (EqualNoCase(library, "Kernel32.dll")) {
    if (std::strcmp(function, "GetNamedPipeClientProcessId") == 0) {
      return reinterpret_cast<void*>(&GetNamedPipeClientProcessId);
    }
    if (std::strcmp(function, "GetTickCount64") == 0) {
      return reinterpret_cast<void*>(&GetTickCount64Impl);
    }
    if (std::strcmp(function, "InitializeCriticalSectionAndSpinCount") == 0) {
      return reinterpret_cast<void*>(&InitializeCriticalSectionAndSpinCount);
    }
  } else if (EqualNoCase(library, "Advapi32.dll")) {
    if (std::strcmp(function, "RegDeleteKeyExW") == 0) {
      return reinterpret_cast<void*>(&RegDeleteKeyExW);
    }
    if (std::strcmp(function, "RegDeleteKeyValueW") == 0) {
      return reinterpret_cast<void*>(&RegDeleteKeyValueW);
    }
  }
  return nullptr;
}

}  // namespace cg::platform
