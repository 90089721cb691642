// SendKeyHasher: the three keys by which the send-count database knows a file. The file's bytes
// are split by their position in the file into three slices, and each slice is digested with MD5:
//
//   key 1k      offsets 0 to 1023        present when the file has at least 1 byte
//   key 63k     offsets 1024 to 65535    present when the file has more than 1024 bytes
//   key remain  offsets 65536 to the end present when the file has more than 65536 bytes
//
// Each key is 32 lower-case hexadecimal digits; a key whose slice is empty stays the empty text.
// Bytes may be fed in pieces of any size: each piece is split across the slices by the running
// position, so a file hashed in 1024-byte pieces and the same bytes fed at once give the same keys.
// Only the three digest states are kept, whatever the file size.
//
// One object hashes one file, on one thread.
#ifndef CG_LEDGER_SENDKEYHASHER_H_
#define CG_LEDGER_SENDKEYHASHER_H_

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace cg {

class SendKeyHasher {
 public:
  static constexpr uint64_t kFirstSliceEnd = 1024;
  static constexpr uint64_t kSecondSliceEnd = 65536;
  // Data in memory is fed in pieces of this size.
  static constexpr size_t kPieceSize = 1024;
  // Files are read this much at a time: the keys do not depend on it, and a large file is hashed
  // before every scan, so few large reads beat many small ones.
  static constexpr size_t kReadSize = 256 * 1024;

  SendKeyHasher();
  ~SendKeyHasher();
  SendKeyHasher(const SendKeyHasher&) = delete;
  SendKeyHasher& operator=(const SendKeyHasher&) = delete;

  // Feeds the next `count` bytes. Ignored after Finish.
  void Update(const void* bytes, size_t count);
  // Computes the keys; later calls do nothing.
  void Finish();

  // The keys. REQUIRES: Finish called (before, all are empty).
  const std::string& Key1k() const { return m_strKeys[0]; }
  const std::string& Key63k() const { return m_strKeys[1]; }
  const std::string& KeyRemain() const { return m_strKeys[2]; }
  bool AllKeysEmpty() const {
    return m_strKeys[0].empty() && m_strKeys[1].empty() && m_strKeys[2].empty();
  }
  uint64_t BytesFed() const { return m_uFed; }

 private:
  EVP_MD_CTX* m_pStates[3] = {nullptr, nullptr, nullptr};
  bool m_bSliceFed[3] = {false, false, false};
  // 64-bit: a position that wrapped at 4 GiB would feed later bytes into the first slices.
  uint64_t m_uFed = 0;
  bool m_bFinished = false;
  bool m_bFailed = false;  // a digest could not be made: every key stays empty
  std::string m_strKeys[3];
};

// Hashes the regular file at `path` (a file-system path, UTF-8) from its start in reads of
// kReadSize bytes, up to the size it had when opened, and finishes *hasher. Answers false
// (with *hasher not finished) when the file cannot be opened or read, is not a regular file, or is
// empty.
bool HashFileKeys(const std::string& path, SendKeyHasher* hasher);
// The same for a file already open as `fd` (read from its start with pread; the descriptor's
// offset and ownership stay as they were).
bool HashFileKeys(int fd, SendKeyHasher* hasher);
// The same, handing every piece read to `alsoRead(context, bytes, count)` too: a second digest of
// the very bytes the keys were made from, with no second read of the file.
bool HashFileKeys(int fd, SendKeyHasher* hasher,
                  void (*alsoRead)(void* context, const void* bytes, size_t count), void* context);

}  // namespace cg

#endif  // CG_LEDGER_SENDKEYHASHER_H_
