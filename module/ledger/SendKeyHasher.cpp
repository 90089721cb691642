/*
 * Feeds bytes to three MD5 states according to their running position, and turns each state that
 * received bytes into a hexadecimal key. The file functions funnel into the last overload, which
 * reads a regular file with pread, passes each piece to Update, and calls Finish once reading has
 * ended without an error. A digest failure is remembered, so no key is made from a partly fed
 * state.
 */
#include "ledger/SendKeyHasher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/Hex.h"

namespace cg {
namespace {

// The last end is the largest 64-bit value, so the search in Update stops at index 2 for every
// position below it.
constexpr uint64_t kSliceEnds[3] = {SendKeyHasher::kFirstSliceEnd, SendKeyHasher::kSecondSliceEnd,
                                    UINT64_MAX};

}  // namespace

SendKeyHasher::SendKeyHasher() {
  for (EVP_MD_CTX*& state : m_pStates) {
    state = EVP_MD_CTX_new();
    if (state == nullptr || EVP_DigestInit_ex(state, EVP_md5(), nullptr) != 1) m_bFailed = true;
  }
}

SendKeyHasher::~SendKeyHasher() {
  for (EVP_MD_CTX* state : m_pStates) EVP_MD_CTX_free(state);
}

void SendKeyHasher::Update(const void* bytes, size_t count) {
  if (m_bFinished || bytes == nullptr) return;
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    // 100000 bytes fed at once to a new object take three rounds: 1024, 64512 and 34464 bytes. A
    // position equal to an end belongs to the next slice, so the byte at offset 1024 goes to the
    // second.
    size_t slice = 0;
    while (m_uFed >= kSliceEnds[slice]) ++slice;
    const uint64_t room = kSliceEnds[slice] - m_uFed;
    const size_t take = size_t(std::min<uint64_t>(room, count));
    if (!m_bFailed && EVP_DigestUpdate(m_pStates[slice], p, take) != 1) m_bFailed = true;
    m_bSliceFed[slice] = true;
    m_uFed += take;
    p += take;
    count -= take;
  }
}

void SendKeyHasher::Finish() {
  if (m_bFinished) return;
  m_bFinished = true;
  if (m_bFailed) return;
  for (int slice = 0; slice < 3; ++slice) {
    if (!m_bSliceFed[slice]) continue;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failure here also clears the keys written in earlier rounds, so callers do not see a
    // partial set.
    if (EVP_DigestFinal_ex(m_pStates[slice], digest, &size) != 1) {
      for (std::string& key : m_strKeys) key.clear();
      return;
    }
    m_strKeys[slice] = HexEncode(digest, size);
  }
}

bool HashFileKeys(const std::string& path, SendKeyHasher* hasher) {
  // Never blocks on the open: a FIFO is refused as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = HashFileKeys(fd, hasher);
  ::close(fd);
  return ok;
}

bool HashFileKeys(int fd, SendKeyHasher* hasher) {
  return HashFileKeys(fd, hasher, nullptr, nullptr);
}

bool HashFileKeys(int fd, SendKeyHasher* hasher,
                  void (*alsoRead)(void* context, const void* bytes, size_t count), void* context) {
  struct stat st {};
  bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  const uint64_t size = ok ? uint64_t(st.st_size) : 0;
  uint64_t done = 0;
  std::vector<unsigned char> piece(ok ? size_t(std::min<uint64_t>(SendKeyHasher::kReadSize, size))
                                      : 0);
  while (ok && done < size) {
    const size_t want = size_t(std::min<uint64_t>(piece.size(), size - done));
    ssize_t got = ::pread(fd, piece.data(), want, off_t(done));
    // A signal that interrupts the read is no failure: done is unchanged, so the same range is
    // asked for again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;  // the file ended early: the keys cover what it had
    hasher->Update(piece.data(), size_t(got));
    if (alsoRead != nullptr) alsoRead(context, piece.data(), size_t(got));
    done += uint64_t(got);
  }
  if (!ok) return false;
  hasher->Finish();
  return true;
}

}  // namespace cg
