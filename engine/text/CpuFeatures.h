// CpuFeatures: what the processor runs, for the text code that picks a vector form at run time.
#ifndef CG_ENGINE_TEXT_CPUFEATURES_H_
#define CG_ENGINE_TEXT_CPUFEATURES_H_

namespace vndlp::text {

// Whether the processor runs AVX2 code; asked once.
inline bool HasAvx2() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2;
#else
  return false;
#endif
}

}  // namespace vndlp::text

#endif  // CG_ENGINE_TEXT_CPUFEATURES_H_
