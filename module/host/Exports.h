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

// Stops serving before the host unloads the library: the dispatcher's stop event is set, every
// connection is cut (callers still waiting get the transport's failure), the windows still open
// are closed and the calls inside the library are waited for. The host calls it before it
// unloads the library, outside the dynamic loader's lock: a call on its way out may still look
// up or load a library (the framework's, for its incident), which it could not while the unload
// holds that lock. Idempotent; the unload does the same when the host did not call it.
CG_EXPORT void StopServing();

#endif  // CG_HOST_EXPORTS_H_
