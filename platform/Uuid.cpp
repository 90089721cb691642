/*
 * Creates UUIDs with libuuid and forwards parsing and formatting to base/UuidText.
 */
#include "platform/Uuid.h"

#include <uuid/uuid.h>

#include "base/UuidText.h"

namespace cg::platform {

Uuid CreateUuid() {
  Uuid u;
  // Fills all 16 bytes, so u needs no initializer.
  uuid_generate(u.data());
  return u;
}

bool ParseUuid(std::string_view text, Uuid* out) { return cg::ParseUuidText(text, out); }

std::string UuidToString(const Uuid& uuid, bool upperCase) {
  return cg::FormatUuidText(uuid, upperCase);
}

}  // namespace cg::platform
