// Shared-memory sections for one test: unique names (so parallel test runs and a running host do
// not meet), removed when the test ends, and a raw publisher that writes bytes at given offsets
// with plain POSIX calls, independent of the code under test.
#ifndef CG_TESTS_SECTIONS_SHM_FIXTURE_H_
#define CG_TESTS_SECTIONS_SHM_FIXTURE_H_

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/SharedMemory.h"

namespace cg::testing {

class ShmSections {
 public:
  ~ShmSections() {
    for (const std::string& name : names_) platform::RemoveSharedMemory(name);
  }

  // A fresh Windows-style section name, e.g. "Global\cgtest-123-4-switch".
  std::string NewName(const std::string& tag, bool globalPrefix = true) {
    static std::atomic<int> counter{0};
    std::string name = std::string(globalPrefix ? "Global\\" : "{") + "cgtest-" +
                       std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + tag +
                       (globalPrefix ? "" : "}");
    platform::RemoveSharedMemory(name);
    names_.push_back(name);
    return name;
  }

  // Creates (or replaces) the section with `size` zero bytes and the given mode.
  static bool Create(const std::string& name, size_t size, mode_t mode = 0600) {
    std::string object = platform::SharedMemoryObjectName(name);
    shm_unlink(object.c_str());
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    return ok;
  }

  // Writes `bytes` at `offset` of the existing section.
  static bool Write(const std::string& name, size_t offset, const void* bytes, size_t count) {
    std::string object = platform::SharedMemoryObjectName(name);
    int fd = shm_open(object.c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    bool ok = pwrite(fd, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
    close(fd);
    return ok;
  }
  template <typename T>
  static bool WriteValue(const std::string& name, size_t offset, T value) {
    return Write(name, offset, &value, sizeof value);
  }

  // Reads `count` bytes at `offset`; empty when the section is missing or short.
  static std::vector<uint8_t> Read(const std::string& name, size_t offset, size_t count) {
    std::string object = platform::SharedMemoryObjectName(name);
    int fd = shm_open(object.c_str(), O_RDONLY, 0);
    if (fd < 0) return {};
    std::vector<uint8_t> bytes(count);
    bool ok =
        pread(fd, bytes.data(), count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
    close(fd);
    return ok ? bytes : std::vector<uint8_t>{};
  }

  // The section's status; false when it does not exist.
  static bool Stat(const std::string& name, struct stat* st) {
    std::string object = platform::SharedMemoryObjectName(name);
    int fd = shm_open(object.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    bool ok = fstat(fd, st) == 0;
    close(fd);
    return ok;
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace cg::testing

#endif  // CG_TESTS_SECTIONS_SHM_FIXTURE_H_
