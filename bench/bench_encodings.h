// Encodings the benchmarks disguise sensitive text with: base64 and one printf format per byte
// (percent-encoding, HTML character references).
#ifndef CG_BENCH_BENCH_ENCODINGS_H_
#define CG_BENCH_BENCH_ENCODINGS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/Base64.h"

namespace bench {

inline std::string Base64(std::string_view bytes) { return cg::Base64Encode(bytes); }

// Every byte written with `format` (one conversion of an unsigned char, e.g. "%%%02X" or "&#%d;").
inline std::string EscapeBytes(std::string_view bytes, const char* format) {
  std::string out;
  char buf[16];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, format, c);
    out += buf;
  }
  return out;
}

}  // namespace bench

#endif  // CG_BENCH_BENCH_ENCODINGS_H_
