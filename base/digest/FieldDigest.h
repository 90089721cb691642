// FieldDigest: a SHA-256 over fields, each with its length first, so that ("ab", "c") and
// ("a", "bc") differ. The keys of the verdict cache and of what the engine remembers of content
// (archive members, texts, match outcomes) are made with it.
//
// Threads: one builder per key.
#ifndef CG_BASE_DIGEST_FIELDDIGEST_H_
#define CG_BASE_DIGEST_FIELDDIGEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace cg {

class FieldDigest {
 public:
  FieldDigest();
  ~FieldDigest();
  FieldDigest(const FieldDigest&) = delete;
  FieldDigest& operator=(const FieldDigest&) = delete;

  FieldDigest& Field(std::string_view text) { return Bytes(text.data(), text.size()); }
  FieldDigest& Bytes(const void* bytes, size_t count);
  // False when the digest could not be made (then nothing may be looked up or kept under it).
  // One key per builder.
  bool Finish(std::array<uint8_t, 32>* key);

 private:
  struct Context;
  std::unique_ptr<Context> m_context;
  bool m_ok = true;
};

}  // namespace cg

#endif  // CG_BASE_DIGEST_FIELDDIGEST_H_
