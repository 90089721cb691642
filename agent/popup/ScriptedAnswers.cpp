/*
 * Keeps a queue of prepared window answers on disk, one JSON object per line with the oldest
 * first. Append, Take and Clear each pass a small change to Rewrite, which locks, reads the lines,
 * applies the change and swaps in a new file by rename. List reads without the lock; because the
 * file is replaced whole, it sees the queue either before or after a change. Nothing is cached
 * between calls, so several processes can share one folder.
 */
#include "ScriptedAnswers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/FdIo.h"
#include "platform/Paths.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace noticewinui {
namespace {

// Reads errno, so it must run before another call can overwrite it.
cg::Status ErrnoStatus(const char* what) {
  return cg::Status::IoError(std::string(what) + ": " +
                             std::error_code(errno, std::generic_category()).message());
}

// The queue as it is on the disk ("" when missing or unreadable or too large).
std::string ReadQueue(const std::string& path) {
  // O_NONBLOCK keeps open() from hanging when the path is a FIFO with no writer, and O_NOFOLLOW
  // refuses a link as the last part. What was opened is then checked through the descriptor, so
  // the path cannot be swapped between check and read.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  std::string text;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxScriptBytes) {
    text.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // The file may have become shorter since fstat; the text is then cut to what was really
      // read.
      if (n <= 0) break;
      done += size_t(n);
    }
    text.resize(done);
  }
  close(fd);
  return text;
}

// Empty lines are skipped and a last line without '\n' still counts: "a\n\nb" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The window type and compact answer of a queue line, when it is one.
std::optional<ScriptedAnswer> ParseLine(const std::string& line) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(line.c_str(),
                                            line.size());  // no recursion on deep input
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  auto type = doc.FindMember("window_type");
  auto answer = doc.FindMember("answer");
  if (type == doc.MemberEnd() || !type->value.IsInt() || answer == doc.MemberEnd() ||
      !answer->value.IsObject()) {
    return std::nullopt;
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  answer->value.Accept(writer);
  return ScriptedAnswer{type->value.GetInt(), std::string(buffer.GetString(), buffer.GetSize())};
}

// Holds an exclusive flock for its scope, waiting while another holder has it. The lock sits on a
// file of its own because Rewrite replaces the queue file: a lock on the queue would stay with the
// old file while others locked the new one.
class Lock {
 public:
  explicit Lock(const std::string& path)
      : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~Lock() {
    if (m_fd >= 0) close(m_fd);  // closing drops the lock
  }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd;
};

}  // namespace

CScriptedAnswers::CScriptedAnswers(std::string folder) : m_folder(std::move(folder)) {}

std::string CScriptedAnswers::QueueFile() const {
  return cg::platform::JoinPath(m_folder, "scripted.jsonl");
}

// `change` edits the lines in memory and must set `*changed`, or its edit is thrown away. On each
// failure before the rename the old queue stays in place.
template <class Change>
cg::Status CScriptedAnswers::Rewrite(Change change) {
  if (!cg::platform::MakeDirs(m_folder, 0700)) {
    return ErrnoStatus("cannot create the popup folder");
  }
  Lock lock(cg::platform::JoinPath(m_folder, ".lock"));
  if (!lock.ok()) {
    return ErrnoStatus("cannot lock the queue");
  }
  // Read after the lock is taken, so no other writer's change can fall between this read and the
  // rename.
  std::vector<std::string> lines = Lines(ReadQueue(QueueFile()));
  bool changed = false;
  change(&lines, &changed);
  if (!changed) return cg::Status::Ok();
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // ReadQueue treats a larger file as empty, so a queue past the limit must not reach the disk.
  if (text.size() > kMaxScriptBytes) {
    return cg::Status::LimitExceeded("the queue is full");
  }
  // Lies in the same folder because rename replaces a file in one step only within a file system.
  // One left by an interrupted run is emptied by O_TRUNC.
  const std::string tmp = QueueFile() + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return ErrnoStatus("cannot write the queue");
  }
  // fsync comes before the rename so that a crash does not leave the queue's name on data that was
  // not yet stored.
  bool written = cg::platform::WriteAll(fd, text) && fsync(fd) == 0;
  close(fd);
  if (!written || rename(tmp.c_str(), QueueFile().c_str()) != 0) {
    // Built before unlink, which could change errno.
    cg::Status failed = ErrnoStatus("cannot write the queue");
    unlink(tmp.c_str());
    return failed;
  }
  return cg::Status::Ok();
}

// The answer is parsed and written out again, which removes line breaks between its tokens and
// keeps the entry on one line. Type 2 with {"res": "1"} is stored as
// {"window_type":2,"answer":{"res":"1"}}.
cg::Status CScriptedAnswers::Append(int windowType, std::string_view answerJson) {
  if (answerJson.size() > kMaxAnswerBytes)
    return cg::Status::InvalidArgument("the answer is too long");
  rapidjson::Document answer;
  answer.Parse<rapidjson::kParseIterativeFlag>(answerJson.data(), answerJson.size());
  if (answer.HasParseError() || !answer.IsObject()) {
    return cg::Status::InvalidArgument("the answer is not a JSON object");
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("window_type");
  writer.Int(windowType);
  writer.Key("answer");
  answer.Accept(writer);
  writer.EndObject();
  std::string line(buffer.GetString(), buffer.GetSize());
  return Rewrite([&](std::vector<std::string>* lines, bool* changed) {
    lines->push_back(line);
    *changed = true;
  });
}

// Takes the oldest answer of this type and leaves the other lines in their order, including those
// that do not parse. With types 3, 2, 2 queued, Take(2) removes the second line and leaves 3, 2.
// When none matches, Rewrite succeeds without writing and the result is nothing.
std::optional<std::string> CScriptedAnswers::Take(int windowType) {
  std::optional<std::string> taken;
  const bool rewritten = Rewrite([&](std::vector<std::string>* lines, bool* changed) {
                           for (auto it = lines->begin(); it != lines->end(); ++it) {
                             std::optional<ScriptedAnswer> parsed = ParseLine(*it);
                             if (parsed && parsed->windowType == windowType) {
                               taken = parsed->answer;
                               lines->erase(it);
                               *changed = true;
                               // erase() has invalidated `it`, so the loop must end here.
                               break;
                             }
                           }
                         }).ok();
  // An answer that could not be removed from the queue is not used: it would be taken again.
  return rewritten ? taken : std::nullopt;
}

// Lines that do not parse are left out, so the list can be shorter than the file.
std::vector<ScriptedAnswer> CScriptedAnswers::List() const {
  std::vector<ScriptedAnswer> out;
  for (const std::string& line : Lines(ReadQueue(QueueFile()))) {
    if (std::optional<ScriptedAnswer> parsed = ParseLine(line)) out.push_back(*parsed);
  }
  return out;
}

// Leaves an empty file rather than removing it, and drops unparsable lines as well. The flag is
// set before the lines are cleared; after that it would read as no change and nothing would be
// written.
cg::Status CScriptedAnswers::Clear() {
  return Rewrite([](std::vector<std::string>* lines, bool* changed) {
    *changed = !lines->empty();
    lines->clear();
  });
}

}  // namespace noticewinui
