/*
 * Keeps on disk, for each sink, which incidents were delivered to it and its last recorded state.
 * The delivered ids stand one per line in a file that Append extends and Read turns into a
 * position; the state is a small JSON object in a second file. Compact and WriteState replace
 * their file whole through a temporary one. No lock is taken here, so writing calls for one sink
 * must not overlap: an id appended while Compact works could be lost.
 */
#include "SinkPositions.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/spool/IncidentSpool.h"
#include "platform/FdIo.h"
#include "platform/Paths.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace reportcourier {
namespace {

// Bounds how much of a delivered list is loaded into memory at once: 67,108,864 bytes, and a file
// of exactly that size still passes.
constexpr size_t kMaxPositionBytes = 64 * 1024 * 1024;

bool ReadSmallFile(const std::string& path, size_t limit, std::string* out) {
  // O_NONBLOCK keeps open from waiting on a FIFO without a writer, and O_NOFOLLOW refuses a
  // symbolic link as the last path component. The checks below use the open descriptor, so they
  // concern the very file that is read.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > limit) {
    close(fd);
    return false;
  }
  out->resize(size_t(st.st_size));
  size_t done = 0;
  while (done < out->size()) {
    ssize_t n = read(fd, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  out->resize(done);
  close(fd);
  return true;
}

// Writes `data` to a temporary name and renames it over `name` in the spool folder.
bool Replace(const std::string& folder, const std::string& name, const std::string& data) {
  // Expects a name with a leading dot: ".sink-a.state" gives ".sink-a.state.tmp". Using the same
  // folder keeps both names on one file system, which rename needs.
  const std::string tmp = cg::platform::JoinPath(folder, "." + name.substr(1) + ".tmp");
  const std::string final = cg::platform::JoinPath(folder, name);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The data is flushed before the rename, so the final name does not switch to content that is
  // still unwritten.
  bool ok = cg::platform::WriteAll(fd, data) && fdatasync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), final.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

SinkPosition CSinkPositions::Read(const std::string& sink) const {
  SinkPosition position;
  std::string text;
  if (!ReadSmallFile(cg::platform::JoinPath(m_folder, ".sink-" + sink + ".delivered"),
                     kMaxPositionBytes, &text)) {
    return position;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut by a crash: not a delivery
    std::string id = text.substr(start, end - start);
    start = end + 1;
    // Counts repeated and malformed lines too, so it can exceed the size of the set: the same id
    // on two lines gives lines = 2 and one delivered id.
    ++position.lines;
    if (!IsIncidentId(id)) continue;
    // Has to come before the move below, which gives up the content of `id`.
    position.lastDelivered = id;
    position.delivered.insert(std::move(id));
  }
  return position;
}

bool CSinkPositions::Append(const std::string& sink, const std::vector<std::string>& ids) const {
  if (ids.empty()) return true;
  std::string text;
  // The newline marks an id as complete; Read ignores a last line without one.
  for (const std::string& id : ids) text += id + "\n";
  const std::string path = cg::platform::JoinPath(m_folder, ".sink-" + sink + ".delivered");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A line cut by an earlier crash is ended first, so the next id is read whole.
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    char last = '\n';
    if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.insert(0, "\n");
  }
  // True means written and flushed. False does not prove that no id was stored, since the flush
  // can fail after the write.
  bool ok = cg::platform::WriteAll(fd, text) && fdatasync(fd) == 0;
  close(fd);
  return ok;
}

bool CSinkPositions::Compact(const std::string& sink, const std::set<std::string>& keep) const {
  SinkPosition position = Read(sink);
  std::string text;
  // Keep the order of the file: the last line stays the last delivered id.
  std::string all;
  ReadSmallFile(cg::platform::JoinPath(m_folder, ".sink-" + sink + ".delivered"), kMaxPositionBytes,
                &all);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) break;
    std::string id = all.substr(start, end - start);
    start = end + 1;
    // The last delivered id stays even if `keep` lacks it, so a later Read still reports it. With
    // ids A, B, C in the file and only A in `keep`, A and C remain.
    if (keep.count(id) != 0 || id == position.lastDelivered) text += id + "\n";
  }
  return Replace(m_folder, ".sink-" + sink + ".delivered", text);
}

SinkState CSinkPositions::ReadState(const std::string& sink) const {
  SinkState state;
  std::string text;
  if (!ReadSmallFile(cg::platform::JoinPath(m_folder, ".sink-" + sink + ".state"), 65536, &text)) {
    return state;
  }
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return state;
  // Each member is checked by itself, so a missing or mistyped one keeps its default while the
  // others are still taken.
  if (doc.HasMember("state") && doc["state"].IsString()) state.state = doc["state"].GetString();
  if (doc.HasMember("since") && doc["since"].IsInt64()) state.since = doc["since"].GetInt64();
  if (doc.HasMember("error") && doc["error"].IsString()) state.error = doc["error"].GetString();
  return state;
}

void CSinkPositions::WriteState(const std::string& sink, const SinkState& state) const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("state");
  writer.String(state.state);
  writer.Key("since");
  writer.Int64(state.since);
  writer.Key("error");
  writer.String(state.error);
  writer.EndObject();
  Replace(m_folder, ".sink-" + sink + ".state",
          std::string(buffer.GetString(), buffer.GetSize()) + "\n");
}

}  // namespace reportcourier
