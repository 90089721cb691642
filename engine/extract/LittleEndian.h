// Little-endian fields at an offset of a bounded view, for the binary document readers: a read
// that does not fit in the view answers false and leaves *out alone. And how their notes name a
// record type.
#ifndef VNDLP_ENGINE_EXTRACT_LITTLEENDIAN_H_
#define VNDLP_ENGINE_EXTRACT_LITTLEENDIAN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Hex.h"

namespace vndlp::engine {

template <class T>
bool ReadLittleEndian(std::string_view bytes, uint64_t at, T* out) {
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return false;
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(bytes[at + i])) << (8 * i));
  }
  *out = value;
  return true;
}

// "0x0FA0": a 16-bit record type as the format's descriptions write it.
inline std::string RecordTypeText(uint16_t type) {
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4)
    text.push_back(cg::HexDigit(type >> shift, cg::HexCase::kUpper));
  return text;
}

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_LITTLEENDIAN_H_
