/* Hex digits and UUID text for C and C++ alike: the RPC wire (C, libc only) and the base
 * library's C++ helpers (base/Hex.h, base/UuidText.h) share these definitions.
 *
 * UUID text is the 8-4-4-4-12 form, 36 characters, either letter case; bytes are in text order. */
#ifndef CG_BASE_HEX_UUID_H_
#define CG_BASE_HEX_UUID_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CG_BASE_CONSTEXPR constexpr
extern "C" {
#else
#define CG_BASE_CONSTEXPR
#endif

/* The value of one hex digit (either case), or -1 for any other character. */
static inline CG_BASE_CONSTEXPR int cg_hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The hex digit of the low four bits of `nibble`; upper-case letters when `upper` is not 0. */
static inline CG_BASE_CONSTEXPR char cg_hex_digit(unsigned nibble, int upper) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[nibble & 0x0F];
}

/* Parses `length` characters of UUID text into out[16]; 1 on success, 0 (out untouched) else. */
int cg_uuid_text_parse(const char* text, size_t length, uint8_t out[16]);

/* Writes the 36 characters of bytes[16] and a terminating NUL to out; upper-case letters when
 * `upper` is not 0. */
void cg_uuid_text_format(const uint8_t bytes[16], int upper, char out[37]);

#ifdef __cplusplus
}
#endif

#endif /* CG_BASE_HEX_UUID_H_ */
