#include "support/TextEncoding.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "base/Hex.h"
#include "platform/Conversion.h"
#include "platform/Locale.h"

namespace cg {

std::u16string MultiByteToUtf16(std::string_view text, uint32_t codePage) {
  std::u16string out;
  if (!platform::MultiByteToWide(codePage, text, &out)) out.clear();
  return out;
}

std::string Utf16ToMultiByte(std::u16string_view text, uint32_t codePage) {
  std::string out;
  if (!platform::WideToMultiByte(codePage, text, &out)) out.clear();
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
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
  EVP_Digest(count == 0 ? "" : bytes, count, digest, &length, EVP_sha256(), nullptr);
  return HexEncode(digest, length);
}

std::string LogDigestOf(std::string_view text) {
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
  if (FILE* f = std::fopen(path.c_str(), "rb"); f != nullptr) {
    unsigned char block[1024];
    size_t n;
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
