// The module's exported functions (the build hides every other symbol).
#ifndef CG_HOST_EXPORTS_H_
#define CG_HOST_EXPORTS_H_

#include <cstdint>

#define CG_EXPORT extern "C" __attribute__((visibility("default")))

// The library's entry point: reason 1 process attach, 0 process detach, 2 and 3 thread attach and
// detach. Answers 1 (TRUE) for every notification. The shared object's load-time constructor calls
// it with 1 and its unload-time destructor with 0.
inline constexpr uint32_t DLL_PROCESS_DETACH = 0;
inline constexpr uint32_t DLL_PROCESS_ATTACH = 1;
inline constexpr uint32_t DLL_THREAD_ATTACH = 2;
inline constexpr uint32_t DLL_THREAD_DETACH = 3;
CG_EXPORT int32_t DllMain(void* module, uint32_t reason, void* reserved);

// Makes incident reporting ready; the host calls it once after loading the library.
CG_EXPORT void InitUpLoad();

#endif  // CG_HOST_EXPORTS_H_
