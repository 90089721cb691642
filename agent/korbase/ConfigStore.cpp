/*
 * Holds the parsed form of one configuration file and replaces it when the file's stamp no longer
 * matches. Value goes through Current; Current and Reload take the mutex and leave the work to
 * RefreshLocked, which stats, compares, reads and parses. New content becomes a new map behind the
 * shared pointer, so a snapshot that a caller already holds does not change.
 */
#include "ConfigStore.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LogSink.h"

namespace korbase {
namespace {

// The cast comes before the product to keep it in 64 bits: 2 s and 5 ns give 2000000005.
int64_t Nanos(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

CConfigStore::CConfigStore(std::string path)
    : m_path(std::move(path)), m_snapshot(std::make_shared<const IniSections>()) {}

ConfigSnapshot CConfigStore::Current() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return RefreshLocked(false);
}

ConfigSnapshot CConfigStore::Reload() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return RefreshLocked(true);
}

std::optional<std::string> CConfigStore::Value(std::string_view section, std::string_view key) {
  // This reference keeps the map alive while s and k point into it, even if another thread
  // refreshes the store meanwhile.
  ConfigSnapshot snapshot = Current();
  auto s = snapshot->find(section);
  if (s == snapshot->end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

ConfigSnapshot CConfigStore::RefreshLocked(bool force) {
  struct stat st {};
  Stamp stamp;
  if (stat(m_path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return m_snapshot;  // keep what we have
    // A file already known to be missing keeps the same empty snapshot instead of allocating
    // another.
    if (!force && m_loaded && !m_stamp.exists) return m_snapshot;
    m_stamp = Stamp{};
    m_loaded = true;
    m_snapshot = std::make_shared<const IniSections>();
    return m_snapshot;
  }
  stamp = Stamp{true, st.st_dev, st.st_ino, st.st_size, Nanos(st.st_mtim), Nanos(st.st_ctim)};
  if (!force && m_loaded && stamp == m_stamp) return m_snapshot;

  int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
  // The old stamp stays here, so the next call tries the file again.
  if (fd < 0) return m_snapshot;
  // The stamp of what is actually read (the file may have been replaced since stat).
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return m_snapshot;
  }
  stamp = Stamp{true, st.st_dev, st.st_ino, st.st_size, Nanos(st.st_mtim), Nanos(st.st_ctim)};
  if (size_t(st.st_size) > kMaxConfigFile) {
    close(fd);
    if (!(m_loaded && stamp == m_stamp)) {
      FrameworkLog("KORBase::config file " + m_path + " is larger than " +
                   std::to_string(kMaxConfigFile) + " bytes; the previous content stays in force.");
    }
    // Storing the stamp of an oversized file makes the next Current stop at the comparison, so the
    // message is not repeated until the file changes.
    m_stamp = stamp;
    m_loaded = true;
    return m_snapshot;
  }
  std::string text;
  text.resize(size_t(st.st_size));
  size_t done = 0;
  bool failed = false;
  while (done < text.size()) {
    ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;  // shortened while we read: take what is there
    done += size_t(n);
  }
  close(fd);
  if (failed) return m_snapshot;
  text.resize(done);
  m_snapshot = std::make_shared<const IniSections>(ParseIni(text));
  m_stamp = stamp;
  m_loaded = true;
  return m_snapshot;
}

}  // namespace korbase
