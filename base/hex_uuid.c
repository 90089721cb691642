/*
 * Converts UUIDs between text and 16 bytes, walking both left to right with dashes at fixed
 * places.
 */
#include "base/hex_uuid.h"

static int is_dash_at(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int cg_uuid_text_parse(const char* text, size_t length, uint8_t out[16]) {
  if (text == NULL || length != 36) return 0;
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < length;) {
    if (is_dash_at(i)) {
      if (text[i] != '-') return 0;
      ++i;
      continue;
    }
    const int high = cg_hex_digit_value(text[i]);
    /* Digits between dashes come in even runs, so i + 1 is at most 35. */
    const int low = cg_hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) return 0;
    bytes[n++] = (uint8_t)((high << 4) | low);
    i += 2;
  }
  /* Copied only once all 36 characters have passed, so a late failure leaves out unchanged. */
  for (size_t i = 0; i < 16; ++i) out[i] = bytes[i];
  return 1;
}

void cg_uuid_text_format(const uint8_t bytes[16], int upper, char out[37]) {
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    /* Before byte 4, pos is 8; before byte 6, 13. */
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
    out[pos++] = cg_hex_digit(bytes[i] >> 4, upper);
    out[pos++] = cg_hex_digit(bytes[i], upper);
  }
  out[pos] = '\0';
}
