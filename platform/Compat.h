// The system functions that the module's compatibility exports forward to, with the argument
// lists of their Windows namesakes. The framework's function resolver hands out their addresses.
#ifndef CG_PLATFORM_COMPAT_H_
#define CG_PLATFORM_COMPAT_H_

#include <pthread.h>

#include <cstdint>

namespace cg::platform {

using BOOL = int32_t;
using LONG = int32_t;
using HANDLE = intptr_t;  // here: a file descriptor
using HKEY = uintptr_t;

inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;

// A critical section: a recursive mutex, as the Windows one may be entered again by its owner.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  uint32_t spinCount;
};

// The process id of the peer of a connected local socket. FALSE when `pipe` is not one.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, uint32_t* processId);
uint64_t GetTickCount64Impl();
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, uint32_t spinCount);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
// Registry deletions on the registry store; only HKEY_LOCAL_MACHINE is a valid root here.
LONG RegDeleteKeyExW(HKEY key, const char16_t* subKey, uint32_t samDesired, uint32_t reserved);
LONG RegDeleteKeyValueW(HKEY key, const char16_t* subKey, const char16_t* valueName);

// The function types, for callers that get the addresses at run time.
using PFuncGetNamedPipeClientProcessId = BOOL (*)(HANDLE, uint32_t*);
using PFuncGetTickCount64 = uint64_t (*)();
using PFuncRegDeleteKeyExW = LONG (*)(HKEY, const char16_t*, uint32_t, uint32_t);
using PFuncRegDeleteKeyValueW = LONG (*)(HKEY, const char16_t*, const char16_t*);

// The address of one of the functions above by its Windows library and function name
// ("Kernel32.dll", "GetTickCount64"; library names compare case-insensitively), or null.
void* ResolveSystemFunction(const char* library, const char* function);

}  // namespace cg::platform

#endif  // CG_PLATFORM_COMPAT_H_
