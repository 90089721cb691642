// Encodings the benchmarks disguise sensitive text with: base64 and one printf format per byte
// (percent-encoding, HTML character references).
#ifndef CG_BENCH_BENCH_ENCODINGS_H_
#define CG_BENCH_BENCH_ENCODINGS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace bench {

inline std::string Base64(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[v & 63] : '=');
  }
  return out;
}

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
