#include "agent/spool/JournalFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "agent/spool/SpoolFiles.h"
#include "platform/FdIo.h"
#include "platform/Uuid.h"

namespace reportcourier {
namespace {

constexpr char kHeaderMagic[8] = {'C', 'G', 'S', 'P', 'J', 'R', 'N', 'L'};
constexpr uint32_t kFormat = 1;
constexpr uint32_t kRecordMagic = 0x524A4743;  // "CGJR"
// magic, length, generation, CRC, id length, entry length, explanation length
constexpr size_t kRecordHead = 4 + 4 + 8 + 4 + 4 + 4 + 4;
constexpr size_t kCrcAt = 16;
constexpr size_t kHeaderUsed = 8 + 4 + 4 + 8;  // magic, format, CRC, generation
constexpr size_t kHeaderCrcAt = 12;

void Put32(char* at, uint32_t v) { std::memcpy(at, &v, 4); }
void Put64(char* at, uint64_t v) { std::memcpy(at, &v, 8); }
uint32_t Get32(const char* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
uint64_t Get64(const char* at) {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}

// CRC-32 of `bytes`, counting the four bytes at `crcAt` as zero.
uint32_t CrcWithout(std::string_view bytes, size_t crcAt) {
  static constexpr unsigned char kZero[4] = {0, 0, 0, 0};
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(crcAt));
  crc = crc32(crc, kZero, 4);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data() + crcAt + 4),
                bytes.size() - crcAt - 4);
  return uint32_t(crc);
}

std::string EncodeRecord(uint64_t generation, std::string_view id, std::string_view entry,
                         std::string_view explanation) {
  std::string record(JournalRecordBytes(id, entry, explanation), '\0');
  char* at = record.data();
  Put32(at, kRecordMagic);
  Put32(at + 4, uint32_t(record.size()));
  Put64(at + 8, generation);
  Put32(at + 20, uint32_t(id.size()));
  Put32(at + 24, uint32_t(entry.size()));
  Put32(at + 28, uint32_t(explanation.size()));
  size_t offset = kRecordHead;
  for (std::string_view part : {id, entry, explanation}) {
    // An empty view's data may be null, which memcpy must not be given.
    if (!part.empty()) std::memcpy(at + offset, part.data(), part.size());
    offset += part.size();
  }
  Put32(at + kCrcAt, CrcWithout(record, kCrcAt));
  return record;
}

bool WriteAt(int fd, std::string_view data, size_t offset) {
  while (!data.empty()) {
    ssize_t n = pwrite(fd, data.data(), data.size(), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
    offset += size_t(n);
  }
  return true;
}

// The file system's handle of `name` below `dir` ("" for `dir` itself) with its mount, without
// following a final link.
bool HandleOf(int dir, const std::string& name, std::string* handle) {
  struct {
    file_handle head;
    unsigned char bytes[MAX_HANDLE_SZ];
  } buffer{};
  buffer.head.handle_bytes = MAX_HANDLE_SZ;
  int mount = 0;
  if (name_to_handle_at(dir, name.c_str(), &buffer.head, &mount,
                        name.empty() ? AT_EMPTY_PATH : 0) != 0) {
    return false;
  }
  handle->assign(reinterpret_cast<const char*>(&mount), sizeof mount);
  handle->append(reinterpret_cast<const char*>(&buffer.head.handle_type), sizeof(int));
  handle->append(reinterpret_cast<const char*>(buffer.head.f_handle), buffer.head.handle_bytes);
  return true;
}

std::string RandomDigits() {
  std::string random = cg::platform::UuidToString(cg::platform::CreateUuid());
  random.erase(std::remove(random.begin(), random.end(), '-'), random.end());
  return random.substr(random.size() - 16);
}

// Where the two progress counts are.
constexpr size_t kAnsweredAt = kProgressAt;
constexpr size_t kNamedAt = kProgressAt + 8;

// The progress count at `at` of the journal open as `fd`; 0 when it cannot be read.
uint64_t ReadCount(int fd, size_t at) {
  char word[8];
  if (pread(fd, word, sizeof word, off_t(at)) != ssize_t(sizeof word)) return 0;
  return Get64(word);
}

enum class Owner { kLives, kGone, kRemoved };

// Who has the journal open as `fd`: a living writer (its lock is held), nobody (the recovery's to
// take), or nobody any more (it was removed).
Owner OwnerOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_nlink == 0) return Owner::kRemoved;
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return Owner::kGone;
  }
  return errno == EWOULDBLOCK ? Owner::kLives : Owner::kGone;
}

}  // namespace

size_t JournalRecordBytes(std::string_view id, std::string_view entry,
                          std::string_view explanation) {
  return kRecordHead + id.size() + entry.size() + explanation.size();
}

std::string JournalHeader(uint64_t generation) {
  std::string header(kJournalHeaderBytes, '\0');
  std::memcpy(header.data(), kHeaderMagic, sizeof kHeaderMagic);
  Put32(header.data() + 8, kFormat);
  Put64(header.data() + 16, generation);
  Put32(header.data() + kHeaderCrcAt,
        CrcWithout(std::string_view(header).substr(0, kHeaderUsed), kHeaderCrcAt));
  return header;
}

bool ReadJournalRecords(std::string_view journal, std::vector<JournalRecord>* records) {
  if (journal.size() < kJournalHeaderBytes ||
      std::memcmp(journal.data(), kHeaderMagic, sizeof kHeaderMagic) != 0 ||
      Get32(journal.data() + 8) != kFormat ||
      Get32(journal.data() + kHeaderCrcAt) !=
          CrcWithout(journal.substr(0, kHeaderUsed), kHeaderCrcAt)) {
    return false;
  }
  const uint64_t generation = Get64(journal.data() + 16);
  size_t at = kJournalHeaderBytes;
  while (journal.size() - at >= kRecordHead) {
    const char* head = journal.data() + at;
    const size_t length = Get32(head + 4);
    if (Get32(head) != kRecordMagic || Get64(head + 8) != generation || length < kRecordHead ||
        length > journal.size() - at) {
      break;
    }
    const size_t idLength = Get32(head + 20);
    const size_t entryLength = Get32(head + 24);
    const size_t explanationLength = Get32(head + 28);
    const std::string_view record = journal.substr(at, length);
    if (uint64_t(kRecordHead) + idLength + entryLength + explanationLength != length ||
        Get32(head + kCrcAt) != CrcWithout(record, kCrcAt)) {
      break;  // torn at the tail
    }
    JournalRecord parsed;
    parsed.id = std::string(record.substr(kRecordHead, idLength));
    parsed.entry = std::string(record.substr(kRecordHead + idLength, entryLength));
    parsed.explanation = std::string(record.substr(kRecordHead + idLength + entryLength));
    records->push_back(std::move(parsed));
    at += length;
  }
  return true;
}

bool IsJournalName(std::string_view name) {
  const std::string_view tail = kJournalTail;
  return name.size() > tail.size() + 1 && name[0] == '.' &&
         name.substr(name.size() - tail.size()) == tail;
}

std::vector<std::string> JournalNamesIn(int dir) {
  std::vector<std::string> names;
  const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* folder = fdopendir(listing);
  if (folder == nullptr) {
    close(listing);
    return names;
  }
  while (dirent* entry = readdir(folder)) {
    if (IsJournalName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(folder);
  return names;
}

bool AwaitNamedEntries(int dir, const std::vector<std::string>& names,
                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool orphans = false;
  for (const std::string& name : names) {
    Fd journal(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!journal.ok()) continue;
    // The answered count first: entries answered after it was read need not be waited for.
    const uint64_t answered = ReadCount(journal.get(), kAnsweredAt);
    auto pause = std::chrono::microseconds(20);
    while (ReadCount(journal.get(), kNamedAt) < answered) {
      const Owner owner = OwnerOf(journal.get());
      if (owner == Owner::kGone) orphans = true;
      if (owner != Owner::kLives || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
  }
  return orphans;
}

JournalFile::JournalFile(int fd, int dir, std::string name)
    : m_fd(fd), m_dir(dir), m_name(std::move(name)), m_owner(getpid()) {
  m_byHandle = HandleOf(m_dir, "", &m_folderHandle) && HandleOf(m_dir, m_name, &m_fileHandle);
  struct stat st {};
  if (fstat(m_dir, &st) == 0) {
    m_folderDev = st.st_dev;
    m_folderIno = st.st_ino;
  }
  if (fstat(m_fd, &st) == 0) m_ino = st.st_ino;
}

JournalFile::~JournalFile() {
  close(m_fd);
  close(m_dir);
}

std::unique_ptr<JournalFile> JournalFile::Create(int dir, cg::Status* failed) {
  Fd folder(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!folder.ok()) {
    *failed = ErrnoStatus("cannot open the spool folder");
    return nullptr;
  }
  const std::string name = "." + std::to_string(getpid()) + "-" + RandomDigits() + kJournalTail;
  // Made under a temporary name: a recovery takes only journals whose owner holds no lock, and the
  // owner holds this one's lock before it gets its name.
  TemporaryFile file(folder.get(), name + ".tmp");
  std::string zeros(256 * 1024, '\0');
  cg::Status written = file.Write(JournalHeader(1), false);
  if (written.ok() && flock(file.fd(), LOCK_EX | LOCK_NB) != 0) {
    written = ErrnoStatus("cannot lock the journal");
  }
  for (size_t at = kJournalHeaderBytes; written.ok() && at < kJournalBytes; at += zeros.size()) {
    const size_t size = std::min(zeros.size(), kJournalBytes - at);
    if (!WriteAt(file.fd(), std::string_view(zeros).substr(0, size), at)) {
      written = ErrnoStatus("cannot write the journal");
    }
  }
  if (written.ok() && fsync(file.fd()) != 0) written = ErrnoStatus("cannot write the journal");
  if (written.ok()) written = file.Publish(name);
  if (written.ok() && fsync(folder.get()) != 0) {
    written = ErrnoStatus("cannot write the journal");
    unlinkat(folder.get(), name.c_str(), 0);
  }
  if (!written.ok()) {
    *failed = written;
    return nullptr;
  }
  // The published file's descriptor (and with it the lock) goes to the journal.
  int fd = fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    *failed = ErrnoStatus("cannot open the journal");
    unlinkat(folder.get(), name.c_str(), 0);
    return nullptr;
  }
  return std::unique_ptr<JournalFile>(new JournalFile(fd, folder.Release(), name));
}

bool JournalFile::Append(std::string_view id, std::string_view entry,
                         std::string_view explanation) {
  const std::string record = EncodeRecord(m_generation, id, entry, explanation);
  if (!WriteAt(m_fd, record, m_tail)) return false;
  m_tail += record.size();
  return true;
}

bool JournalFile::CountAnswered() {
  char word[8];
  Put64(word, m_answered + 1);
  if (!WriteAt(m_fd, std::string_view(word, sizeof word), kAnsweredAt)) return false;
  ++m_answered;
  return true;
}

bool JournalFile::CountNamed(uint64_t more) {
  char word[8];
  Put64(word, m_named + more);
  if (!WriteAt(m_fd, std::string_view(word, sizeof word), kNamedAt)) return false;
  m_named += more;
  return true;
}

bool JournalFile::Retire() {
  if (!WriteAt(m_fd, std::string_view(JournalHeader(m_generation + 1)).substr(0, kHeaderUsed), 0)) {
    return false;
  }
  ++m_generation;
  m_tail = kJournalHeaderBytes;
  return true;
}

bool JournalFile::IsIn(int dir) const {
  // By the file handles where the file system has them: a stat of the folder or of the journal
  // would make the kernel keep their times to the nanosecond from then on (multigrain
  // timestamps), so that every write dirtied the journal's inode and every flush of the journal
  // wrote it too, and the next file made in the folder waited for that write.
  if (m_byHandle) {
    std::string folder, file;
    return HandleOf(dir, "", &folder) && folder == m_folderHandle && HandleOf(dir, m_name, &file) &&
           file == m_fileHandle;
  }
  struct stat folder {};
  struct stat file {};
  return fstat(dir, &folder) == 0 && folder.st_dev == m_folderDev && folder.st_ino == m_folderIno &&
         fstatat(dir, m_name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && file.st_ino == m_ino;
}

void JournalFile::Remove() { unlinkat(m_dir, m_name.c_str(), 0); }

}  // namespace reportcourier
