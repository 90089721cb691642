#include "platform/Uuid.h"

#include <uuid/uuid.h>

#include <cstdio>

namespace cg::platform {

Uuid CreateUuid() {
  Uuid u;
  uuid_generate(u.data());
  return u;
}

bool ParseUuid(std::string_view text, Uuid* out) {
  if (text.size() != 36) return false;
  char buf[37];
  for (size_t i = 0; i < 36; ++i) {
    char c = text[i];
    bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
    buf[i] = c;
  }
  buf[36] = '\0';
  Uuid u;
  if (uuid_parse(buf, u.data()) != 0) return false;
  *out = u;
  return true;
}

std::string UuidToString(const Uuid& uuid, bool upperCase) {
  char buf[37];
  if (upperCase) {
    uuid_unparse_upper(uuid.data(), buf);
  } else {
    uuid_unparse_lower(uuid.data(), buf);
  }
  return std::string(buf, 36);
}

}  // namespace cg::platform
