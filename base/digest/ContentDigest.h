// ContentDigest: the SHA-256 by which the verdict cache knows a piece of content, whatever channel
// sends it, and by which the engine knows the documents whose text it keeps (the module lends the
// digest it made to the engine with the file, so that the bytes are digested once per send).
//
// The content is cut into chunks of kChunkBytes (the last one shorter) and each chunk is digested
// with SHA-256; the digest of the content is the SHA-256 of a label, the chunk size, the content's
// length and the chunk digests in order. With the length and the chunk size fixed in it, two
// different contents give the same digest only if SHA-256 itself collides, so a local user who
// crafts files cannot make one file pass for another. The chunks are independent, so a large file
// is digested by several threads at once (SHA-256 through OpenSSL, which uses the processor's SHA
// instructions where it has them); the answer does not depend on how many.
//
// Thread-safe: every call has its own state.
#ifndef CG_BASE_DIGEST_CONTENTDIGEST_H_
#define CG_BASE_DIGEST_CONTENTDIGEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cg {

using ContentDigest = std::array<uint8_t, 32>;

// For tables keyed by a SHA-256 (a digest's first bytes are as good a hash as any).
struct DigestHash {
  size_t operator()(const std::array<uint8_t, 32>& digest) const {
    size_t value = 0;
    std::memcpy(&value, digest.data(), sizeof(value));
    return value;
  }
};

// Builds the digest from the chunks' digests, fed in order. For content read a piece at a time
// (a file read with pread, say): Add any number of bytes, then Finish.
class ContentDigester {
 public:
  static constexpr size_t kChunkBytes = 1u << 20;

  ContentDigester();
  ~ContentDigester();
  ContentDigester(const ContentDigester&) = delete;
  ContentDigester& operator=(const ContentDigester&) = delete;

  void Add(const void* bytes, size_t count);
  // False when a digest could not be made (then *digest must not be used).
  bool Finish(ContentDigest* digest);

 private:
  struct State;
  State* m_state;
};

// The digest of `count` bytes in memory (a mapped file, a message); large content is digested on
// several threads. False when a digest could not be made. REQUIRES: bytes != nullptr or count == 0.
bool DigestContent(const void* bytes, size_t count, ContentDigest* digest);

}  // namespace cg

#endif  // CG_BASE_DIGEST_CONTENTDIGEST_H_
