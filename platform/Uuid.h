// UUIDs on libuuid: creation and the text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
#ifndef CG_PLATFORM_UUID_H_
#define CG_PLATFORM_UUID_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cg::platform {

// The 16 bytes in text order (the first group's bytes first).
using Uuid = std::array<uint8_t, 16>;

Uuid CreateUuid();
// Answers false for any text that is not exactly a UUID (no braces, 36 characters).
bool ParseUuid(std::string_view text, Uuid* out);
std::string UuidToString(const Uuid& uuid, bool upperCase = false);

}  // namespace cg::platform

#endif  // CG_PLATFORM_UUID_H_
