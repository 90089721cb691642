#include "engine/scan/DigestKey.h"

#include <openssl/evp.h>

#include <memory>

namespace vndlp::engine {

bool MakeDigestKey(std::string_view label, std::initializer_list<std::string_view> parts,
                   DigestKey* key) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), label.data(), label.size()) != 1) {
    return false;
  }
  for (std::string_view part : parts) {
    const KeyNumber length(part.size());
    if (EVP_DigestUpdate(context.get(), length.bytes, sizeof(length.bytes)) != 1 ||
        EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
      return false;
    }
  }
  unsigned int length = 0;
  return EVP_DigestFinal_ex(context.get(), key->data(), &length) == 1 && length == key->size();
}

}  // namespace vndlp::engine
