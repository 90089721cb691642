/*
 * Writes bytes as hex text, both overloads through one loop.
 */
#include "base/Hex.h"

namespace cg {

std::string HexEncode(const void* bytes, size_t size, HexCase letters) {
  // Unsigned, so a byte of 0x80 or more is not sign-extended before the shift.
  const auto* in = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(HexDigit(in[i] >> 4, letters));
    out.push_back(HexDigit(in[i], letters));
  }
  return out;
}

std::string HexEncode(std::string_view bytes, HexCase letters) {
  return HexEncode(bytes.data(), bytes.size(), letters);
}

}  // namespace cg
