// The ECS file: one ECS document per line (NDJSON) appended to ecs_file, for Filebeat, Fluent Bit,
// Elastic Agent or Wazuh to pick up.
//
// A batch is appended with one write(2) and flushed with fdatasync before it counts as delivered.
// A write that fails half way is cut back to where the file ended, so a reader never meets a
// partial line; a file that ends inside a line (the machine lost power during a write) is cut
// back to its last line break when it is opened. Before a batch would take the file past
// ecs_max_bytes it is rotated: PATH.(N-1) becomes PATH.N ... PATH becomes PATH.1, keeping ecs_keep
// files (0: the file is started again). The folder must exist; the file is created mode 0640 and
// never through a link.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "CourierLog.h"
#include "IncidentFormats.h"
#include "Sinks.h"

namespace reportcourier {
namespace {

class CEcsFileSink : public BatchSink {
 public:
  explicit CEcsFileSink(const SinkSettings& settings) : m_settings(settings) {}
  ~CEcsFileSink() override {
    if (m_fd >= 0) close(m_fd);
  }

  bool Connected() const override { return m_bConnected; }

 private:
  size_t DeliverBatch(const std::vector<SpoolEntry>& batch, std::string* why) override {
    if (!Open(why)) return 0;
    struct stat st {};
    if (fstat(m_fd, &st) != 0) return Fail(why, "cannot look at the ECS file");
    uint64_t size = uint64_t(st.st_size);
    // Lines go out in runs that fit the current file; a line that does not fit starts the next
    // file (a single line larger than the limit gets a file of its own).
    size_t done = 0;
    std::string run;
    size_t inRun = 0;
    for (size_t i = 0; i <= batch.size(); ++i) {
      std::string line;
      if (i < batch.size()) line = FormatEntry(batch[i], SinkFormat::kEcs, m_settings.mask) + "\n";
      const bool last = i == batch.size();
      if (!last &&
          (size + run.size() + line.size() <= m_settings.maxFileBytes || size + run.size() == 0)) {
        run += line;
        ++inRun;
        continue;
      }
      if (!run.empty()) {
        if (!Append(run, why)) return done;
        done += inRun;
        size += run.size();
        run.clear();
        inRun = 0;
      }
      if (last) break;
      if (size > 0) {
        Rotate();
        if (!Open(why)) return done;
        size = 0;
      }
      run = line;
      inRun = 1;
    }
    m_bConnected = true;
    return done;
  }

  // Appends `lines` whole and flushes them; a write that fails half way is cut back.
  bool Append(const std::string& lines, std::string* why) {
    struct stat st {};
    if (fstat(m_fd, &st) != 0) {
      Fail(why, "cannot look at the ECS file");
      return false;
    }
    const off_t end = st.st_size;
    size_t done = 0;
    while (done < lines.size()) {
      ssize_t n = write(m_fd, lines.data() + done, lines.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    if (done < lines.size() || fdatasync(m_fd) != 0) {
      const int error = errno;
      if (ftruncate(m_fd, end) != 0) {
        // The partial line stays; the next open cuts it back.
      }
      errno = error;
      Fail(why, "cannot write the ECS file");
      return false;
    }
    return true;
  }

  size_t Fail(std::string* why, const char* what) {
    *why = std::string(what) + ": " + std::strerror(errno);
    CourierLog(*why);
    m_bConnected = false;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    return 0;
  }

  bool Open(std::string* why) {
    if (m_fd >= 0) {
      // Another program may have rotated the file away: follow the name.
      struct stat open {
      }, named{};
      if (fstat(m_fd, &open) == 0 && lstat(m_settings.target.c_str(), &named) == 0 &&
          open.st_ino == named.st_ino && open.st_dev == named.st_dev) {
        return true;
      }
      close(m_fd);
      m_fd = -1;
    }
    m_fd =
        open(m_settings.target.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (m_fd < 0) {
      Fail(why, "cannot open the ECS file");
      return false;
    }
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      errno = EINVAL;
      Fail(why, "the ECS file is not a regular file");
      return false;
    }
    CutPartialLine(st.st_size);
    return true;
  }

  // Cuts a line that a lost write left unfinished.
  void CutPartialLine(off_t size) {
    off_t end = size;
    char buffer[4096];
    while (end > 0) {
      const off_t start = end > off_t(sizeof buffer) ? end - off_t(sizeof buffer) : 0;
      ssize_t n = pread(m_fd, buffer, size_t(end - start), start);
      if (n <= 0) return;
      for (ssize_t i = n - 1; i >= 0; --i) {
        if (buffer[i] == '\n') {
          const off_t keep = start + i + 1;
          if (keep != size && ftruncate(m_fd, keep) == 0)
            CourierLog("the ECS file ended inside a line; the line was cut");
          return;
        }
      }
      end = start;
    }
    if (size > 0 && ftruncate(m_fd, 0) == 0)
      CourierLog("the ECS file ended inside a line; the line was cut");
  }

  void Rotate() {
    close(m_fd);
    m_fd = -1;
    const std::string& path = m_settings.target;
    if (m_settings.keepFiles <= 0) {
      unlink(path.c_str());
      return;
    }
    for (int i = m_settings.keepFiles - 1; i >= 1; --i) {
      rename((path + "." + std::to_string(i)).c_str(),
             (path + "." + std::to_string(i + 1)).c_str());
    }
    rename(path.c_str(), (path + ".1").c_str());
  }

  SinkSettings m_settings;
  int m_fd = -1;
  bool m_bConnected = false;
};

}  // namespace

std::unique_ptr<ISink> MakeEcsFileSink(const SinkSettings& settings) {
  return std::make_unique<CEcsFileSink>(settings);
}

}  // namespace reportcourier
