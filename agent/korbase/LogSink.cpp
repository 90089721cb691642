/*
 * Appends finished lines to log files, with one sink per path handed out by a registry. Write
 * picks the file under the lock, through OpenLocked and, when the size limit calls for it,
 * RotateLocked, then writes outside the lock through its own reference to the descriptor.
 * FrameworkLog sends the library's own messages down the same path.
 */
#include "LogSink.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "AgentPaths.h"
#include "LogFormat.h"
#include "platform/Paths.h"

namespace korbase {

CLogSink::CLogSink(std::string path) : m_path(std::move(path)) {}

CLogSink::~CLogSink() = default;

bool CLogSink::OpenLocked() {
  if (m_file != nullptr) return true;
  cg::platform::MakeDirs(cg::platform::DirName(m_path));
  // With O_NOFOLLOW the open fails when the log's name is a symbolic link, and Write then returns
  // false.
  int fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return false;
  struct stat st {};
  // Counting starts from the size already on disk, so a file left by an earlier run still rotates
  // at the limit.
  m_size = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  m_file = std::make_shared<const cg::platform::UniqueFd>(fd);
  return true;
}

// The caller holds m_mutex and must call OpenLocked afterwards, since no file is open on return.
void CLogSink::RotateLocked(uint32_t keepFiles) {
  m_file.reset();  // a line being written to it still goes there
  if (keepFiles == 0) {
    unlink(m_path.c_str());
    return;
  }
  // NAME.log.(k-1) -> NAME.log.k, ..., NAME.log -> NAME.log.1; the oldest is replaced.
  for (uint32_t i = keepFiles - 1; i >= 1; --i) {
    // Going from the highest number down keeps each rename from overwriting a file not yet moved.
    // With keepFiles 5, .4 becomes .5 first and .1 becomes .2 last; with 1 the loop does not run.
    std::string from = m_path + "." + std::to_string(i);
    std::string to = m_path + "." + std::to_string(i + 1);
    rename(from.c_str(), to.c_str());
  }
  rename(m_path.c_str(), (m_path + ".1").c_str());
}

bool CLogSink::Write(std::string_view line, const RotationPolicy& policy) {
  std::shared_ptr<const cg::platform::UniqueFd> file;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!OpenLocked()) return false;
    struct stat st {};
    if (fstat(m_file->get(), &st) == 0 && st.st_nlink == 0) {
      // Someone removed the file: write to a new one rather than to the removed inode.
      m_file.reset();
      if (!OpenLocked()) return false;
    }
    // With a limit of 100 and 90 bytes counted, a 10-byte line still fits and an 11-byte line
    // rotates first. An empty file is never rotated, so a line longer than the limit is still
    // written.
    if (policy.maxFileSize != 0 && m_size != 0 && m_size + line.size() > policy.maxFileSize) {
      RotateLocked(policy.keepFiles);
      if (!OpenLocked()) return false;
    }
    m_size += line.size();  // counted before it is written, so that rotation stays exact
    file = m_file;
  }
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(file->get(), line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A broken descriptor (file system gone): open it again next time.
      std::lock_guard<std::mutex> lock(m_mutex);
      // Another thread may have opened a new file meanwhile; only the descriptor that failed is
      // dropped.
      if (m_file == file) m_file.reset();
      return false;
    }
    done += size_t(n);
  }
  return true;
}

std::shared_ptr<CLogSinkRegistry> CLogSinkRegistry::Instance() {
  static const std::shared_ptr<CLogSinkRegistry> registry = std::make_shared<CLogSinkRegistry>();
  return registry;
}

std::shared_ptr<CLogSink> CLogSinkRegistry::Sink(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The registry holds weak references, so a sink ends with its last user and a later request
  // fills the same slot again.
  std::weak_ptr<CLogSink>& slot = m_sinks[path];
  std::shared_ptr<CLogSink> sink = slot.lock();
  if (!sink) {
    sink = std::make_shared<CLogSink>(path);
    slot = sink;
  }
  return sink;
}

namespace {

// The static strong reference keeps this sink from expiring between two messages.
const std::shared_ptr<CLogSink>& FrameworkSink() {
  static const std::shared_ptr<CLogSink> sink =
      CLogSinkRegistry::Instance()->Sink(cg::platform::JoinPath(Paths().logDir, "KORBase.log"));
  return sink;
}

}  // namespace

void PrepareFrameworkLog() { FrameworkSink(); }

void FrameworkLog(std::string_view utf8Line) {
  FrameworkSink()->Write(FormatLogLine(utf8Line, 35, kDefaultLogFlags), RotationPolicy{});
}

}  // namespace korbase
