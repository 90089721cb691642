// The text form of a UUID, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": 32 hex digits of either case
// in groups of 8-4-4-4-12, the bytes in the order they are written.
#ifndef CG_BASE_UUIDTEXT_H_
#define CG_BASE_UUIDTEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cg {

using UuidBytes = std::array<uint8_t, 16>;

// Stores the 16 bytes and answers true when `text` is exactly a UUID (36 characters, no braces,
// no blanks); false and *out untouched otherwise.
bool ParseUuidText(std::string_view text, UuidBytes* out);

// The 36 characters, with lower- or upper-case digits.
std::string FormatUuidText(const UuidBytes& bytes, bool upperCase = false);

}  // namespace cg

#endif  // CG_BASE_UUIDTEXT_H_
