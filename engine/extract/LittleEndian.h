// Little-endian fields at an offset of a bounded view, for the binary document readers: a read
// that does not fit in the view answers false and leaves *out alone.
#ifndef VNDLP_ENGINE_EXTRACT_LITTLEENDIAN_H_
#define VNDLP_ENGINE_EXTRACT_LITTLEENDIAN_H_

#include <cstdint>
#include <string_view>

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

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_LITTLEENDIAN_H_
