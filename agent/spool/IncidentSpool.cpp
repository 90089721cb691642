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

#include "agent/spool/JournalFile.h"
#include "agent/spool/JournalRecovery.h"
#include "agent/spool/SpoolFiles.h"
#include "agent/spool/SpoolJournal.h"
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

// How long a reader waits for a journal's owner to name the entries it answered (it names them
// within moments; a writer stopped by a debugger or a hung disk must not stop readers for ever).
constexpr auto kNamingWait = std::chrono::seconds(2);

// Waits until every entry answered before the call is named in `folder` (the journals' owners name
// them just after they answer), but for the journal named `skip`; the entries of a writer that died
// before it named them are named by recovering its journal now (where this account may write the
// folder). Answers whether the folder has a journal, without which nothing can be on its way to a
// name.
bool AwaitNaming(const std::string& folder, const std::string& skip = "") {
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return false;
  std::vector<std::string> journals = JournalNamesIn(dir.get());
  const bool any = !journals.empty();
  std::erase(journals, skip);
  if (AwaitNamedEntries(dir.get(), journals, kNamingWait)) RecoverJournals(folder);
  return any;
}

// The file of `name` in `folder` (at most `limit` bytes); one not found is read again once the
// entries answered before the call are named, as it may be one of them.
cg::Result<std::string> ReadOnceNamed(const std::string& folder, const std::string& name,
                                      size_t limit) {
  const std::string path = cg::platform::JoinPath(folder, name);
  cg::Result<std::string> text = ReadRegularFile(AT_FDCWD, path, limit);
  if (!text.ok() && text.status().code() == cg::StatusCode::kNotFound && AwaitNaming(folder)) {
    text = ReadRegularFile(AT_FDCWD, path, limit);
  }
  return text;
}

}  // namespace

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
      m_flushes(FolderFlushes::Of(m_folder)),
      m_journal(SpoolJournal::Of(m_folder)) {}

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

  const std::string_view entryText(buffer.GetString(), buffer.GetSize());
  const bool withCopies =
      std::any_of(kept.begin(), kept.end(), [](const SpoolDocument& d) { return !d.copy.empty(); });
  if (!withCopies && m_journal->Journal(spool.get(), newId, entryText, explanation)) {
    return newId;  // on the disk in the journal, which names the files and flushes them later
  }
  cg::Status written = NameEntryFiles(spool.get(), newId, entryText, explanation, m_flushes.get());
  if (!written.ok()) {
    std::error_code ec;
    fs::remove_all(fs::path(m_folder) / (newId + ".d"), ec);
    return written;
  }
  m_flushes->Flush(spool.get());
  return newId;
}

std::vector<std::string> CIncidentSpool::List() const {
  // Before the folder is read, so that every entry answered before the call is listed: this
  // process's own entries still to be named, and the other writers' named.
  std::string ownJournal;
  std::vector<std::string> ids = m_journal->Unnamed(&ownJournal);
  AwaitNaming(m_folder, ownJournal);
  std::error_code ec;
  for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!EndsWith(name, ".json")) continue;
    std::string id = name.substr(0, name.size() - 5);
    if (IsIncidentId(id)) ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

cg::Result<SpoolEntry> CIncidentSpool::Read(const std::string& id) const {
  if (!IsIncidentId(id)) return cg::Status::InvalidArgument("not an incident id");
  cg::Result<std::string> text = ReadOnceNamed(m_folder, id + ".json", kMaxSpoolEntryBytes);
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
  if (unlink(entry.c_str()) != 0) {
    if (errno != ENOENT) return false;
    // One still to be named would be named after this: wait for it, then remove it.
    if (AwaitNaming(m_folder) && unlink(entry.c_str()) != 0 && errno != ENOENT) return false;
  }
  std::error_code ec;
  fs::remove_all(fs::path(m_folder) / (id + ".d"), ec);
  fs::remove(fs::path(m_folder) / (id + kExplanationTail), ec);
  Fd spool(open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (spool.ok()) m_flushes->Flush(spool.get());
  return true;
}

void CIncidentSpool::CleanLeftovers(int64_t minAgeSeconds) const {
  // First the journals of writers that are gone, whose entries may be what the rules below take
  // for leftovers (an explanation whose entry was not named yet).
  RecoverJournals(m_folder);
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
  AwaitNaming(m_folder);  // an entry still to be named gets its own explanation first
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
  cg::Result<std::string> text = ReadOnceNamed(m_folder, id + kExplanationTail, kMaxSpoolLogBytes);
  if (!text.ok() && text.status().code() == cg::StatusCode::kNotFound) {
    return cg::Status::NotFound("no explanation was kept with this incident");
  }
  return text;
}

}  // namespace reportcourier
