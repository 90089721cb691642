// The one export macro of the engine SDK. Libraries build with -fvisibility=hidden; every class
// and function of the SDK that crosses the boundary of libvndlp.so carries VNDLP_API, so that its
// code, vtable and type information exist exactly once (in libvndlp.so) and dynamic_cast works the
// same on both sides.
#ifndef VNDLP_COMMON_VNEXPORT_H_
#define VNDLP_COMMON_VNEXPORT_H_

#if defined(__GNUC__)
#define VNDLP_API __attribute__((visibility("default")))
#else
#define VNDLP_API
#endif

#endif  // VNDLP_COMMON_VNEXPORT_H_
