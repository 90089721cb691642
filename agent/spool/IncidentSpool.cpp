#include "agent/spool/IncidentSpool.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/FdIo.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace reportcourier {
namespace {

namespace fs = std::filesystem;

constexpr size_t kIdTimeLength = 16;  // "YYYYMMDDTHHMMSSZ"
constexpr size_t kIdLength = kIdTimeLength + 1 + 16;

// An I/O error "WHAT: <the reason errno names>".
cg::Status ErrnoStatus(const char* what) {
  return cg::Status::IoError(std::string(what) + ": " +
                             std::error_code(errno, std::generic_category()).message());
}

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd;
};

// The arrival time to the microsecond, a sequence number of this process and random digits: ids
// sort by arrival and never collide.
std::string NewId() {
  static std::atomic<uint32_t> sequence{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string random = cg::platform::UuidToString(cg::platform::CreateUuid());
  random.erase(std::remove(random.begin(), random.end(), '-'), random.end());
  char unique[32];
  std::snprintf(unique, sizeof unique, "%05lx%03x%s", long(now.tv_nsec / 1000),
                unsigned(sequence++ & 0xFFF), random.substr(random.size() - 8).c_str());
  return std::string(stamp) + "-" + unique;
}

// A new file below the spool folder under its temporary name: written, its write-back started at
// once (so that the data of an entry and of its explanation go to the disk side by side), then
// flushed by FolderFlushes. Removed again unless it was published.
class TemporaryFile {
 public:
  TemporaryFile(int dir, std::string name) : m_dir(dir), m_name(std::move(name)) {}
  ~TemporaryFile() {
    if (m_fd.ok() && !m_published) unlinkat(m_dir, m_name.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  cg::Status Write(std::string_view data) {
    m_fd.Reset(
        openat(m_dir, m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_fd.ok()) return ErrnoStatus("cannot create the entry");
    if (!cg::platform::WriteAll(m_fd.get(), data)) return ErrnoStatus("cannot write the entry");
    sync_file_range(m_fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // a head start; fsync decides
    return cg::Status::Ok();
  }
  int fd() const { return m_fd.get(); }
  // Renames the flushed file to `finalName` without replacing anything.
  cg::Status Publish(const std::string& finalName) {
    if (renameat2(m_dir, m_name.c_str(), m_dir, finalName.c_str(), RENAME_NOREPLACE) != 0) {
      return ErrnoStatus("cannot rename the entry");
    }
    m_published = true;
    return cg::Status::Ok();
  }

 private:
  int m_dir;
  std::string m_name;
  Fd m_fd;
  bool m_published = false;
};

// Reads a regular file of at most `limit` bytes without following a final link.
cg::Result<std::string> ReadRegularFile(const std::string& path, size_t limit) {
  Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) {
    if (errno == ENOENT) return cg::Status::NotFound("no such incident");
    return ErrnoStatus("cannot open");
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return cg::Status::InvalidArgument("not a regular file");
  }
  if (uint64_t(st.st_size) > limit) return cg::Status::LimitExceeded("the entry is too large");
  std::string out(size_t(st.st_size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  out.resize(done);
  return out;
}

// Copies the regular file open as `in` into a new file `name` below `dir`.
bool CopyInto(int in, int dir, const std::string& name) {
  Fd out(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!cg::platform::WriteAll(out.get(), {buffer, size_t(n)})) return false;
  }
  return fsync(out.get()) == 0;
}

std::string_view Member(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return {};
  return {it->value.GetString(), it->value.GetStringLength()};
}

int64_t AgeSeconds(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return int64_t(std::time(nullptr)) - int64_t(st.st_mtime);
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// The flushes of one spool folder in this process, shared by the writers of concurrent calls (a
// group commit). Files: a writer hands in its written files and waits until a round of flushes that
// began after it handed them in has flushed them; one writer runs each round for all who wait, and
// the flushes of one round share the file system's journal commits. The folder: a writer whose
// rename an fsync already under way may have missed waits for it to end and then runs, or joins,
// the next one, which covers every rename made before it started.
class FolderFlushes {
 public:
  // Flushes the files open as `fds` (each written completely) to the disk; the first failure.
  cg::Status FlushFiles(std::vector<int> fds) {
    auto mine = std::make_shared<FileBatch>();
    mine->fds = std::move(fds);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waitingFiles.push_back(mine);
    while (!mine->done) {
      if (m_flushingFiles) {
        m_filesFlushed.wait(lock);
        continue;
      }
      m_flushingFiles = true;
      std::vector<std::shared_ptr<FileBatch>> round;
      round.swap(m_waitingFiles);
      lock.unlock();
      for (const auto& batch : round) {
        for (int fd : batch->fds) {
          if (fsync(fd) != 0 && batch->result.ok()) {
            batch->result = ErrnoStatus("cannot write the entry");
          }
        }
      }
      lock.lock();
      for (const auto& batch : round) batch->done = true;
      m_flushingFiles = false;
      m_filesFlushed.notify_all();
    }
    return mine->result;
  }

  void Flush(int dir) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t mine = ++m_renamed;
    for (;;) {
      if (m_flushed >= mine) return;
      if (!m_running) break;
      m_ended.wait(lock);
    }
    m_running = true;
    const uint64_t covers = m_renamed;
    lock.unlock();
    // A failed flush covers nothing: the writers waiting for it flush again themselves.
    const bool flushed = fsync(dir) == 0;
    lock.lock();
    m_running = false;
    if (flushed && covers > m_flushed) m_flushed = covers;
    m_ended.notify_all();
  }

  // The flushes of `folder`, shared by every spool of this process on that folder while one
  // lives.
  static std::shared_ptr<FolderFlushes> Of(const std::string& folder) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<FolderFlushes>> all;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<FolderFlushes> flushes = all[folder].lock();
    if (flushes == nullptr) {
      std::erase_if(all, [](const auto& entry) { return entry.second.expired(); });
      flushes = std::make_shared<FolderFlushes>();
      all[folder] = flushes;
    }
    return flushes;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  uint64_t m_renamed = 0;  // renames announced so far
  uint64_t m_flushed = 0;  // every rename up to this one is on the disk
  bool m_running = false;

  struct FileBatch {
    std::vector<int> fds;
    cg::Status result = cg::Status::Ok();
    bool done = false;
  };
  std::vector<std::shared_ptr<FileBatch>> m_waitingFiles;
  std::condition_variable m_filesFlushed;
  bool m_flushingFiles = false;
};

constexpr const char* kExplanationTail = ".explain.json";

bool IsIncidentId(std::string_view text) {
  if (text.size() != kIdLength || text[8] != 'T' || text[15] != 'Z' || text[16] != '-') {
    return false;
  }
  for (size_t i = 0; i < kIdLength; ++i) {
    if (i == 8 || i == 15 || i == 16) continue;
    char c = text[i];
    bool digit = c >= '0' && c <= '9';
    bool hex = digit || (c >= 'a' && c <= 'f');
    if (i < kIdTimeLength ? !digit : !hex) return false;
  }
  return true;
}

CIncidentSpool::CIncidentSpool(std::string folder, uint64_t maxCopyBytes)
    : m_folder(std::move(folder)),
      m_maxCopyBytes(maxCopyBytes),
      m_flushes(FolderFlushes::Of(m_folder)) {}

CIncidentSpool::~CIncidentSpool() = default;

cg::Status CIncidentSpool::CopyDocuments(int spool, const std::string& id,
                                         const std::vector<DocumentToKeep>& documents,
                                         std::vector<SpoolDocument>* kept) {
  const bool anyCopy = std::any_of(documents.begin(), documents.end(),
                                   [](const DocumentToKeep& d) { return d.keepCopy; });
  const std::string tmpDir = id + ".d.tmp";
  Fd copies;
  if (anyCopy) {
    if (mkdirat(spool, tmpDir.c_str(), 0700) != 0) {
      return ErrnoStatus("cannot create the copy folder");
    }
    copies.Reset(openat(spool, tmpDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  bool copied = false;
  for (size_t i = 0; i < documents.size(); ++i) {
    const DocumentToKeep& doc = documents[i];
    SpoolDocument entry;
    entry.path = doc.path;
    if (doc.keepCopy && copies.ok()) {
      // The module's temporary file: take a copy now, it is removed after the call.
      Fd in(open(doc.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      struct stat st {};
      if (in.ok() && fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        entry.size = uint64_t(st.st_size);
        const std::string name = std::to_string(i);
        if (entry.size <= m_maxCopyBytes && CopyInto(in.get(), copies.get(), name)) {
          entry.copy = id + ".d/" + name;
          copied = true;
        }
      }
    } else {
      struct stat st {};
      if (stat(doc.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        entry.size = uint64_t(st.st_size);
    }
    kept->push_back(std::move(entry));
  }
  if (!anyCopy) return cg::Status::Ok();
  fsync(copies.get());
  const std::string finalDir = id + ".d";
  if (!copied) {
    unlinkat(spool, tmpDir.c_str(), AT_REMOVEDIR);
    return cg::Status::Ok();
  }
  if (renameat2(spool, tmpDir.c_str(), spool, finalDir.c_str(), RENAME_NOREPLACE) != 0) {
    cg::Status failed = ErrnoStatus("cannot rename the copy folder");
    std::error_code ec;
    fs::remove_all(fs::path(m_folder) / tmpDir, ec);
    return failed;
  }
  // The copies' folder is on the disk before the entry that names it.
  m_flushes->Flush(spool);
  return cg::Status::Ok();
}

int CIncidentSpool::OpenFolder(cg::Status* failed) const {
  int fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Made on first use, and again when someone removed it.
  if (!cg::platform::MakeDirs(m_folder, 0700)) {
    *failed = ErrnoStatus("cannot create the spool folder");
    return -1;
  }
  fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) *failed = ErrnoStatus("cannot open the spool folder");
  return fd;
}

cg::Result<std::string> CIncidentSpool::Add(std::string_view logType, std::string_view logText,
                                            std::string_view source,
                                            const std::vector<DocumentToKeep>& documents,
                                            std::string_view explanation) {
  if (logText.size() > kMaxSpoolLogBytes || logType.size() > 256 || source.size() > 256) {
    return cg::Status::LimitExceeded("the log is too large");
  }
  if (documents.size() > kMaxSpoolDocuments) return cg::Status::LimitExceeded("too many documents");
  if (explanation.size() > kMaxSpoolLogBytes) {
    return cg::Status::LimitExceeded("the explanation is too large");
  }
  cg::Status opened = cg::Status::Ok();
  Fd spool(OpenFolder(&opened));
  if (!spool.ok()) return opened;
  const std::string newId = NewId();
  std::vector<SpoolDocument> kept;
  if (cg::Status copied = CopyDocuments(spool.get(), newId, documents, &kept); !copied.ok()) {
    return copied;
  }

  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("id");
  writer.String(newId.c_str(), rapidjson::SizeType(newId.size()));
  writer.Key("log_type");
  writer.String(logType.data(), rapidjson::SizeType(logType.size()));
  writer.Key("received");
  writer.Int64(int64_t(std::time(nullptr)));
  writer.Key("source");
  writer.String(source.data(), rapidjson::SizeType(source.size()));
  writer.Key("documents");
  writer.StartArray();
  for (const SpoolDocument& d : kept) {
    writer.StartObject();
    writer.Key("path");
    writer.String(d.path.c_str(), rapidjson::SizeType(d.path.size()));
    writer.Key("size");
    writer.Uint64(d.size);
    writer.Key("copy");
    writer.String(d.copy.c_str(), rapidjson::SizeType(d.copy.size()));
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("log_text");
  writer.String(logText.data(), rapidjson::SizeType(logText.size()));
  writer.EndObject();

  // Both files are flushed before either gets its name, the explanation is named first, and one
  // flush of the folder makes both names durable: a reader that finds the entry finds its
  // explanation, and an explanation left without its entry is a leftover.
  const std::string explanationName = newId + kExplanationTail;
  TemporaryFile explanationFile(spool.get(), "." + explanationName + ".tmp");
  TemporaryFile entryFile(spool.get(), "." + newId + ".json.tmp");
  cg::Status written = cg::Status::Ok();
  if (!explanation.empty()) written = explanationFile.Write(explanation);
  if (written.ok()) written = entryFile.Write({buffer.GetString(), buffer.GetSize()});
  if (written.ok()) {
    std::vector<int> files{entryFile.fd()};
    if (!explanation.empty()) files.insert(files.begin(), explanationFile.fd());
    written = m_flushes->FlushFiles(std::move(files));
  }
  if (written.ok() && !explanation.empty()) written = explanationFile.Publish(explanationName);
  if (written.ok()) {
    written = entryFile.Publish(newId + ".json");
    if (!written.ok() && !explanation.empty()) unlinkat(spool.get(), explanationName.c_str(), 0);
  }
  if (!written.ok()) {
    std::error_code ec;
    fs::remove_all(fs::path(m_folder) / (newId + ".d"), ec);
    return written;
  }
  m_flushes->Flush(spool.get());
  return newId;
}

std::vector<std::string> CIncidentSpool::List() const {
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!EndsWith(name, ".json")) continue;
    std::string id = name.substr(0, name.size() - 5);
    if (IsIncidentId(id)) ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

cg::Result<SpoolEntry> CIncidentSpool::Read(const std::string& id) const {
  if (!IsIncidentId(id)) return cg::Status::InvalidArgument("not an incident id");
  cg::Result<std::string> text =
      ReadRegularFile(cg::platform::JoinPath(m_folder, id + ".json"), kMaxSpoolEntryBytes);
  if (!text.ok()) return text.status();
  rapidjson::Document doc;
  doc.Parse(text->c_str(), text->size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("log_text") ||
      !doc["log_text"].IsString()) {
    return cg::Status::Corrupt("the entry is broken");
  }
  SpoolEntry entry;
  entry.id = std::string(Member(doc, "id"));
  entry.logType = std::string(Member(doc, "log_type"));
  entry.source = std::string(Member(doc, "source"));
  entry.logText = std::string(Member(doc, "log_text"));
  if (doc.HasMember("received") && doc["received"].IsInt64()) {
    entry.received = doc["received"].GetInt64();
  }
  if (doc.HasMember("documents") && doc["documents"].IsArray()) {
    for (const auto& d : doc["documents"].GetArray()) {
      if (!d.IsObject()) continue;
      SpoolDocument document;
      document.path = std::string(Member(d, "path"));
      document.copy = std::string(Member(d, "copy"));
      if (d.HasMember("size") && d["size"].IsUint64()) document.size = d["size"].GetUint64();
      entry.documents.push_back(std::move(document));
    }
  }
  if (entry.id != id) return cg::Status::Corrupt("the entry is broken");
  return entry;
}

bool CIncidentSpool::Remove(const std::string& id) {
  if (!IsIncidentId(id)) return false;
  const std::string entry = cg::platform::JoinPath(m_folder, id + ".json");
  if (unlink(entry.c_str()) != 0 && errno != ENOENT) return false;
  std::error_code ec;
  fs::remove_all(fs::path(m_folder) / (id + ".d"), ec);
  fs::remove(fs::path(m_folder) / (id + kExplanationTail), ec);
  Fd spool(open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (spool.ok()) m_flushes->Flush(spool.get());
  return true;
}

void CIncidentSpool::CleanLeftovers(int64_t minAgeSeconds) const {
  std::error_code ec;
  std::vector<fs::path> remove;
  for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool leftover = false;
    if (EndsWith(name, ".tmp")) {
      leftover = true;  // a temporary entry or copy folder of a writer that did not finish
    } else if (EndsWith(name, ".d")) {
      std::string id = name.substr(0, name.size() - 2);
      leftover = IsIncidentId(id) && !fs::exists(fs::path(m_folder) / (id + ".json"));
    } else if (EndsWith(name, kExplanationTail)) {
      std::string id = name.substr(0, name.size() - std::strlen(kExplanationTail));
      leftover = IsIncidentId(id) && !fs::exists(fs::path(m_folder) / (id + ".json"));
    }
    if (leftover && AgeSeconds(it->path()) >= minAgeSeconds) remove.push_back(it->path());
  }
  for (const fs::path& path : remove) fs::remove_all(path, ec);
}

std::vector<std::string> CIncidentSpool::DocumentsOfLog(std::string_view logText) {
  std::vector<std::string> paths;
  rapidjson::Document doc;
  doc.Parse(logText.data(), logText.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("fields") ||
      !doc["fields"].IsArray()) {
    return paths;
  }
  for (const auto& field : doc["fields"].GetArray()) {
    if (!field.IsObject() || Member(field, "name") != "file_postions") continue;
    auto values = field.FindMember("value_string");
    if (values == field.MemberEnd() || !values->value.IsArray()) continue;
    for (const auto& v : values->value.GetArray()) {
      if (v.IsString() && paths.size() < kMaxSpoolDocuments) {
        paths.emplace_back(v.GetString(), v.GetStringLength());
      }
    }
  }
  return paths;
}

cg::Status CIncidentSpool::KeepExplanation(const std::string& id, std::string_view explanation) {
  if (!IsIncidentId(id)) return cg::Status::InvalidArgument("not an incident id");
  if (explanation.size() > kMaxSpoolLogBytes) {
    return cg::Status::LimitExceeded("the explanation is too large");
  }
  Fd spool(open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!spool.ok()) return ErrnoStatus("cannot open the spool folder");
  TemporaryFile file(spool.get(), "." + id + kExplanationTail + ".tmp");
  cg::Status written = file.Write(explanation);
  if (written.ok()) written = m_flushes->FlushFiles({file.fd()});
  if (written.ok()) written = file.Publish(id + kExplanationTail);
  if (!written.ok()) return written;
  m_flushes->Flush(spool.get());
  return cg::Status::Ok();
}

cg::Result<std::string> CIncidentSpool::ReadExplanation(const std::string& id) const {
  if (!IsIncidentId(id)) return cg::Status::InvalidArgument("not an incident id");
  cg::Result<std::string> text =
      ReadRegularFile(cg::platform::JoinPath(m_folder, id + kExplanationTail), kMaxSpoolLogBytes);
  if (!text.ok() && text.status().code() == cg::StatusCode::kNotFound) {
    return cg::Status::NotFound("no explanation was kept with this incident");
  }
  return text;
}

}  // namespace reportcourier
