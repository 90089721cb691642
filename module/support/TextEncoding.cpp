/*
 * Converts text between code pages and computes digests as hex text. UTF-16 is the hub:
 * conversions from one narrow encoding to another decode to it and encode again. UTF-8 input first
 * tries a local strict decoder and falls back to the platform conversion only when a sequence is
 * malformed. The digest functions take a buffer in one call or a file in blocks, and the log
 * digest builds on the SHA-256 one.
 */
#include "support/TextEncoding.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Hex.h"
#include "platform/Conversion.h"
#include "platform/Locale.h"

namespace cg {

std::u16string MultiByteToUtf16(std::string_view text, uint32_t codePage) {
  std::u16string out;
  // A failed conversion looks the same as empty input to the caller: both give an empty string.
  if (!platform::MultiByteToWide(codePage, text, &out)) out.clear();
  return out;
}

std::string Utf16ToMultiByte(std::u16string_view text, uint32_t codePage) {
  std::string out;
  if (!platform::WideToMultiByte(codePage, text, &out)) out.clear();
  return out;
}

namespace {

// Well-formed UTF-8 decoded directly: a sequence is well formed only with the shortest length for
// its code point, no surrogate and nothing above U+10FFFF, so the result is the one ICU gives.
// Answers false at the first byte that is not part of a well-formed sequence; the caller then
// takes ICU's conversion, whose replacement of bad bytes is the Windows one.
bool DecodeWellFormedUtf8(std::string_view text, std::u16string* out) {
  out->resize(text.size());  // never more UTF-16 units than UTF-8 bytes
  char16_t* to = out->data();
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (at < end) {
    // Eight ASCII bytes at a time while they last.
    while (end - at >= 8) {
      // Copying into the word avoids an unaligned read. The mask tests the top bit of all eight
      // bytes at once, so byte order does not matter.
      uint64_t word;
      std::memcpy(&word, at, 8);
      if (word & 0x8080808080808080ull) break;
      for (int i = 0; i < 8; ++i) to[i] = char16_t(at[i]);
      to += 8;
      at += 8;
    }
    // The fast loop may have used up the text; reading the lead byte would then go past its end.
    if (at == end) break;
    const unsigned char lead = *at;
    if (lead < 0x80) {
      *to++ = char16_t(lead);
      ++at;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // Leads C0 and C1 never get here, as they could only start overlong forms. C3 A9 gives (3 <<
      // 6) | 0x29 = U+00E9.
      if (end - at < 2 || !continuation(at[1])) return false;
      *to++ = char16_t(((lead & 0x1F) << 6) | (at[1] & 0x3F));
      at += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (end - at < 3 || !continuation(at[1]) || !continuation(at[2])) return false;
      const uint32_t cp = ((lead & 0x0F) << 12) | ((at[1] & 0x3F) << 6) | (at[2] & 0x3F);
      // The lead byte alone cannot rule these out: E0 80 80 would be an overlong zero, and ED A0
      // 80 would give the surrogate D800.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      *to++ = char16_t(cp);
      at += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (end - at < 4 || !continuation(at[1]) || !continuation(at[2]) || !continuation(at[3])) {
        return false;
      }
      const uint32_t cp = ((lead & 0x07) << 18) | ((at[1] & 0x3F) << 12) |
                          ((at[2] & 0x3F) << 6) | (at[3] & 0x3F);
      // Rejects overlong forms after F0 and values past the Unicode range after F4. What passes
      // needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D give
      // D83D and lower ten bits 0x200 give DE00.
      if (cp < 0x10000 || cp > 0x10FFFF) return false;
      *to++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
      *to++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      at += 4;
    } else {
      return false;
    }
  }
  // Cuts off the unused units: the three bytes E2 82 AC, for example, become the single unit 20AC.
  out->resize(size_t(to - out->data()));
  return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  if (DecodeWellFormedUtf8(text, &out)) return out;
  // Starts again from the whole text in a new string, so the units decoded before the bad byte are
  // not kept.
  return MultiByteToUtf16(text, platform::CP_UTF8);
}
std::string Utf16ToUtf8(std::u16string_view text) {
  return Utf16ToMultiByte(text, platform::CP_UTF8);
}
std::u16string Cp936ToUtf16(std::string_view text) {
  return MultiByteToUtf16(text, platform::CP_GBK);
}
std::string Utf16ToCp936(std::u16string_view text) {
  return Utf16ToMultiByte(text, platform::CP_GBK);
}
std::string Cp936ToUtf8(std::string_view text) { return Utf16ToUtf8(Cp936ToUtf16(text)); }
std::string Utf8ToCp936(std::string_view text) { return Utf16ToCp936(Utf8ToUtf16(text)); }
std::string AnsiToUtf8(std::string_view text) {
  return Utf16ToMultiByte(MultiByteToUtf16(text, platform::CP_ACP), platform::CP_UTF8);
}

ScopedNarrowToWide::ScopedNarrowToWide(const char* text, uint32_t codePage) {
  text_.reserve(128);
  if (text != nullptr) text_ = MultiByteToUtf16(std::string_view(text), codePage);
}

ScopedWideToNarrow::ScopedWideToNarrow(const char16_t* text, uint32_t codePage) {
  text_.reserve(128);
  if (text == nullptr) return;
  // Unlike the plain conversion functions, this records a failure in failed_, which sets it apart
  // from a null or empty input.
  if (!platform::WideToMultiByte(codePage, std::u16string_view(text), &text_)) {
    text_.clear();
    failed_ = true;
  }
}

namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string Sha256OfBuffer(const void* bytes, size_t count) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty buffer may come with a null pointer, so a valid address is passed in its place.
  EVP_Digest(count == 0 ? "" : bytes, count, digest, &length, EVP_sha256(), nullptr);
  return HexEncode(digest, length);
}

std::string LogDigestOf(std::string_view text) {
  // Keeps the first 12 characters of the hex text: enough to match log lines about the same text
  // without showing it. A text of 3 bytes starts with "3 bytes, sha256 ".
  return std::to_string(text.size()) + " bytes, sha256 " +
         Sha256OfBuffer(text.data(), text.size()).substr(0, 12);
}

std::string Md5OfBuffer(const void* bytes, size_t count) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(count == 0 ? "" : bytes, count, digest, &length, EVP_md5(), nullptr);
  return HexEncode(digest, length);
}

void Md5OfFile(const std::string& path, std::string* digest) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  // The digest is finished whether or not the file opens, so a path that cannot be opened stores
  // the same value as an empty file.
  if (FILE* f = std::fopen(path.c_str(), "rb"); f != nullptr) {
    unsigned char block[1024];
    size_t n;
    // Feeding blocks of 1024 bytes keeps memory use constant whatever the file size; the last
    // block may be shorter, so n is passed on.
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0) {
      EVP_DigestUpdate(ctx.get(), block, n);
    }
    std::fclose(f);
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &length);
  *digest = HexEncode(out, length);
}

}  // namespace cg
