#include "channels/MailRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <new>

#include "channels/BaseCtrl.h"
#include "platform/Locale.h"
#include "platform/CallerIdentity.h"
#include "platform/CallerFile.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

constexpr size_t kMaxNarrowNameBytes = 519;  // a 520-byte field with its NUL

// An open regular file and its size when it was opened.
class RegularFile {
 public:
  // Opens the file at `path` (UTF-16) once, with the mailing process's rights; is_open() is false
  // when it cannot be opened or is not a regular file. Non-blocking: a FIFO in place of the file
  // must not hold the command. A file the mailing process could not read itself is not read for
  // it either, and a link swapped after the open changes nothing.
  explicit RegularFile(const std::u16string& path)
      : m_file(platform::CallerFile::Open(Utf16ToUtf8(path))) {
    if (!m_file->opened()) return;
    m_fd = m_file->fd();
    m_uSize = m_file->size();
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool is_open() const { return m_fd >= 0; }
  uint64_t size() const { return m_uSize; }

  // Reads from the start, at most min(size(), maxBytes) bytes (fewer when the file shrank).
  bool Read(uint64_t maxBytes, std::vector<uint8_t>* bytes) {
    const uint64_t want = std::min(m_uSize, maxBytes);
    bytes->resize(size_t(want));
    size_t done = 0;
    while (done < want) {
      ssize_t n = ::read(m_fd, bytes->data() + done, size_t(want - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        bytes->clear();
        return false;
      }
      if (n == 0) break;
      done += size_t(n);
    }
    bytes->resize(done);
    return true;
  }

 private:
  std::shared_ptr<platform::CallerFile> m_file;
  int m_fd = -1;  // m_file's
  uint64_t m_uSize = 0;
};

void LogOutlook(int level, const std::string& tail) {
  LogLine(level, "[dlp][channelguard][outlook] " + tail);
}

std::string NarrowName(const std::u16string& name) {
  if (platform::GetSystemDefaultLangID() == 1033) {
    std::string narrow = Utf16ToCp936(name);
    if (narrow.size() > kMaxNarrowNameBytes) narrow.resize(kMaxNarrowNameBytes);
    return narrow;
  }
  return Utf16ToMultiByte(name, platform::CP_ACP);
}

}  // namespace

MailRecord ReadMailRecord(const MailRequestFields& fields) {
  MailRecord record;
  record.sender = fields.sender;
  record.to = fields.to;
  record.cc = fields.cc;
  record.bcc = fields.bcc;
  record.subject = fields.subject;
  if (!fields.bodyPath.empty()) {
    RegularFile file(fields.bodyPath);
    std::vector<uint8_t> bytes;
    if (file.is_open() && file.Read(kMaxMailBodyBytes, &bytes)) {
      const void* nul = std::memchr(bytes.data(), 0, bytes.size());
      const size_t length =
          nul == nullptr ? bytes.size() : size_t(static_cast<const uint8_t*>(nul) - bytes.data());
      record.body = MultiByteToUtf16(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), length), platform::CP_ACP);
    }
  }
  for (const auto& entry : fields.attachments) {
    MailAttachment attachment;
    attachment.name = entry.name;
    attachment.path = entry.path;
    RegularFile file(entry.path);
    if (file.is_open()) {
      // Measured first: a big attachment lets the whole mail pass, so its bytes are never needed.
      bool report = false;
      attachment.big = CBaseCtrl::IsBigContent(file.size(), &report);
      attachment.reportBig = report;
      if (!attachment.big && file.size() > UINT32_MAX) {
        // Attachments are counted in 32 bits: one that cannot be counted is never scanned whole.
        attachment.big = true;
        attachment.reportBig = true;
      }
      attachment.fileSize = file.size();
    }
    if (!attachment.big) {
      auto bytes = std::make_shared<std::vector<uint8_t>>();
      if (!file.is_open() || !file.Read(UINT32_MAX, bytes.get())) {
        LogOutlook(kLogFailure, "failed to read the attachment file: " + Utf16ToUtf8(entry.path));
        bytes->clear();
      }
      attachment.fileSize = bytes->size();
      attachment.bytes = std::move(bytes);
    }
    record.attachments.push_back(std::move(attachment));
  }
  return record;
}

std::unique_ptr<NarrowMailRecord> CopyMailRecord(const MailRecord& record, bool synchronous) {
  (void)synchronous;  // both jobs share the bytes by reference; each owns its record
  auto copy = std::make_unique<NarrowMailRecord>();
  copy->sender = Utf16ToMultiByte(record.sender, platform::CP_ACP);
  copy->to = Utf16ToMultiByte(record.to, platform::CP_ACP);
  copy->cc = Utf16ToMultiByte(record.cc, platform::CP_ACP);
  copy->bcc = Utf16ToMultiByte(record.bcc, platform::CP_ACP);
  copy->subject = Utf16ToMultiByte(record.subject, platform::CP_ACP);
  copy->body = Utf16ToMultiByte(record.body, platform::CP_ACP);
  for (const MailAttachment& attachment : record.attachments) {
    try {
      NarrowMailAttachment narrow;
      narrow.name = NarrowName(attachment.name);
      narrow.path = Utf16ToMultiByte(attachment.path, platform::CP_ACP);
      narrow.bytes = attachment.bytes;
      narrow.fileSize = attachment.fileSize;
      narrow.big = attachment.big;
      narrow.reportBig = attachment.reportBig;
      copy->attachments.push_back(std::move(narrow));
    } catch (const std::bad_alloc&) {
      LogOutlook(kLogFailure, "failed to allocate memory --- attachinfo.");
    }
  }
  return copy;
}

std::string NormaliseRecipients(const std::string& addresses) {
  std::string out;
  size_t start = 0;
  while (start <= addresses.size()) {
    size_t end = addresses.find(';', start);
    if (end == std::string::npos) end = addresses.size();
    size_t first = start;
    size_t last = end;
    while (first < last && (addresses[first] == ' ' || addresses[first] == '\t')) ++first;
    while (last > first && (addresses[last - 1] == ' ' || addresses[last - 1] == '\t')) --last;
    if (last > first) {
      if (!out.empty()) out.push_back(';');
      out.append(addresses, first, last - first);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace cg
