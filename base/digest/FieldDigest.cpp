/*
 * Hashes a run of fields with SHA-256, each after its length in eight bytes, lowest first. The
 * length keeps the fields "ab", "c" apart from "a", "bc". After a failure, Bytes does nothing and
 * Finish answers false.
 */
#include "base/digest/FieldDigest.h"

#include <openssl/evp.h>

namespace cg {

struct FieldDigest::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

FieldDigest::FieldDigest() : m_context(std::make_unique<Context>()) {
  m_ok = m_context->ctx != nullptr && EVP_DigestInit_ex(m_context->ctx, EVP_sha256(), nullptr) == 1;
}

// Defined here because unique_ptr needs the complete Context to delete it.
FieldDigest::~FieldDigest() = default;

FieldDigest& FieldDigest::Bytes(const void* bytes, size_t count) {
  if (!m_ok) return *this;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(uint64_t(count) >> (8 * i));
  m_ok = EVP_DigestUpdate(m_context->ctx, length, sizeof(length)) == 1 &&
         (count == 0 || EVP_DigestUpdate(m_context->ctx, bytes, count) == 1);
  return *this;
}

bool FieldDigest::Finish(std::array<uint8_t, 32>* key) {
  unsigned int length = 0;
  const bool made = m_ok && EVP_DigestFinal_ex(m_context->ctx, key->data(), &length) == 1 &&
                    length == key->size();
  // The context is spent, so a second Finish answers false.
  m_ok = false;
  return made;
}

}  // namespace cg
