/*
 * Adapts the C routines of hex_uuid.h to string_view and std::string; parsing turns their nonzero
 * answer into true.
 */
#include "base/UuidText.h"

#include "base/hex_uuid.h"

namespace cg {

bool ParseUuidText(std::string_view text, UuidBytes* out) {
  return cg_uuid_text_parse(text.data(), text.size(), out->data()) != 0;
}

std::string FormatUuidText(const UuidBytes& bytes, bool upperCase) {
  char text[37];
  cg_uuid_text_format(bytes.data(), upperCase ? 1 : 0, text);
  return std::string(text, 36);
}

}  // namespace cg
