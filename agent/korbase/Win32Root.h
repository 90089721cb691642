// The win32 root: the function resolver for system functions that some systems lack. The names
// it knows are the platform layer's (cg::platform::ResolveSystemFunction):
// "GetNamedPipeClientProcessId", "GetTickCount64" and "InitializeCriticalSectionAndSpinCount" of
// "Kernel32.dll", "RegDeleteKeyExW" and "RegDeleteKeyValueW" of "Advapi32.dll" (library names
// compare without regard to case). Anything else, or a null name, answers null. Thread-safe.
#ifndef KORBASE_WIN32ROOT_H_
#define KORBASE_WIN32ROOT_H_

#include "kor/KORModules.h"

namespace korbase {

inline constexpr uint32_t kFrameworkVersion = 0x00010000;  // 1.0

class CWin32Root
    : public Base::CKORObjectImpl<CWin32Root, Base::IKORWin32Root, Base::CLSID_KORWin32Root> {
 public:
  uint32_t GetVersion() override { return kFrameworkVersion; }
  void* ResolveFunction(const char* library, const char* function) override;
};

}  // namespace korbase

#endif  // KORBASE_WIN32ROOT_H_
