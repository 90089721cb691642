/*
 * Computes a two-level SHA-256: one digest for each chunk, then an outer digest over those.
 * ContentDigester works in sequence as bytes arrive, while DigestContent takes a whole buffer and
 * may share its chunks among threads. Both feed Outer in the same order (label and chunk size,
 * chunk digests, total length) and must stay in step to give the same answer for the same bytes. A
 * failed OpenSSL call clears an ok flag, which makes the final answer false.
 */
#include "base/digest/ContentDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace cg {
namespace {

// Hashed with its terminating zero, since sizeof counts it; a change to the text changes every
// digest.
constexpr char kLabel[] = "channelguard content sha-256 tree 1";
// Below this many chunks one thread is quicker than starting others.
constexpr size_t kParallelChunks = 4;
constexpr unsigned kMaxThreads = 8;

void PutLength(EVP_MD_CTX* ctx, uint64_t value, bool* ok) {
  uint8_t bytes[8];
  // Lowest byte first on any machine: 1 << 20 becomes 00 00 10 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
  *ok = *ok && EVP_DigestUpdate(ctx, bytes, sizeof(bytes)) == 1;
}

// The outer digest: the label and the chunk size, then the chunk digests, then the length.
struct Outer {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  Outer() {
    ok = ok && EVP_DigestUpdate(ctx, kLabel, sizeof(kLabel)) == 1;
    PutLength(ctx, ContentDigester::kChunkBytes, &ok);
  }
  ~Outer() { EVP_MD_CTX_free(ctx); }
  Outer(const Outer&) = delete;
  Outer& operator=(const Outer&) = delete;
  void Chunk(const uint8_t* digest) { ok = ok && EVP_DigestUpdate(ctx, digest, 32) == 1; }
  bool Finish(uint64_t length, ContentDigest* digest) {
    PutLength(ctx, length, &ok);
    unsigned int size = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest->data(), &size) == 1 && size == digest->size();
    return ok;
  }
};

bool DigestChunk(const uint8_t* bytes, size_t count, uint8_t* digest) {
  unsigned int size = 0;
  return EVP_Digest(bytes, count, digest, &size, EVP_sha256(), nullptr) == 1 && size == 32;
}

}  // namespace

struct ContentDigester::State {
  Outer outer;
  EVP_MD_CTX* chunk = EVP_MD_CTX_new();
  bool ok = chunk != nullptr && EVP_DigestInit_ex(chunk, EVP_sha256(), nullptr) == 1;
  size_t inChunk = 0;
  uint64_t length = 0;
  ~State() { EVP_MD_CTX_free(chunk); }

  // Runs for a full chunk and for a short last one, and restarts the context so that the next
  // chunk can reuse it.
  void EndChunk() {
    uint8_t digest[32];
    unsigned int size = 0;
    ok = ok && EVP_DigestFinal_ex(chunk, digest, &size) == 1 && size == 32 &&
         EVP_DigestInit_ex(chunk, EVP_sha256(), nullptr) == 1;
    if (ok) outer.Chunk(digest);
    inChunk = 0;
  }
};

ContentDigester::ContentDigester() : m_state(new State()) {}

ContentDigester::~ContentDigester() { delete m_state; }

void ContentDigester::Add(const void* bytes, size_t count) {
  State& s = *m_state;
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0 && s.ok) {
    const size_t take = std::min(count, kChunkBytes - s.inChunk);
    s.ok = EVP_DigestUpdate(s.chunk, p, take) == 1;
    s.inChunk += take;
    s.length += take;
    p += take;
    count -= take;
    if (s.inChunk == kChunkBytes) s.EndChunk();
  }
}

bool ContentDigester::Finish(ContentDigest* digest) {
  State& s = *m_state;
  // Content that is empty or ends on a chunk boundary adds no empty chunk, which agrees with the
  // rounding in DigestContent.
  if (s.inChunk > 0) s.EndChunk();
  const bool ok = s.ok && s.outer.Finish(s.length, digest);
  s.ok = false;  // one digest per digester
  return ok;
}

bool DigestContent(const void* bytes, size_t count, ContentDigest* digest) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Rounded up: one byte more than two chunks makes three, and empty content makes none.
  const size_t chunks = (count + ContentDigester::kChunkBytes - 1) / ContentDigester::kChunkBytes;
  std::vector<std::array<uint8_t, 32>> digests(chunks);
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    // The atomic counter gives each index to one thread, and each index has its own slot in
    // digests, so no lock is needed.
    for (size_t i = next++; i < chunks; i = next++) {
      const size_t offset = i * ContentDigester::kChunkBytes;
      if (!DigestChunk(p + offset, std::min(ContentDigester::kChunkBytes, count - offset),
                       digests[i].data())) {
        ok = false;
      }
    }
  };
  std::vector<std::thread> helpers;
  if (chunks >= kParallelChunks) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The calling thread works too, so 16 cores and 20 chunks give 8 - 1 = 7 helpers.
    const size_t wanted = std::min<size_t>({cores, kMaxThreads, chunks}) - 1;
    for (size_t t = 0; t < wanted; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no thread to spare: the ones started and this one do the rest
      }
    }
  }
  work();
  // Every helper must end before digests is read and before the locals it uses by reference go
  // away.
  for (std::thread& helper : helpers) helper.join();
  if (!ok) return false;
  Outer outer;
  for (const auto& d : digests) outer.Chunk(d.data());
  return outer.Finish(count, digest);
}

}  // namespace cg
