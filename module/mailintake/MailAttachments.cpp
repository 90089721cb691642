/*
 * Sorts the attachments of a mail into those the ledger released and those to scan. An attachment
 * whose name is in the file map is checked by path; any other is checked by its bytes, after
 * Base64 decoding if asked, and written to a temporary file when it must be scanned. Both helpers
 * answer true for a root file to keep, or append to the released list and answer false. Kept root
 * files are stored in the caller's MailRootFiles first and added to the scan input only after the
 * loop.
 */
#include "mailintake/MailAttachments.h"

#include <sys/stat.h>

#include <climits>

#include "base/Base64.h"
#include "ledger/SendCountLedger.h"
#include "platform/Conversion.h"
#include "platform/Locale.h"
#include "support/Log.h"
#include "support/TempFileWriter.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

using vndlp::common::CVnRootFile;

// 附件为加白文件,文件名:  (a released file on disk)
constexpr const char* kReleasedFileLine =
    "\xE9\x99\x84\xE4\xBB\xB6\xE4\xB8\xBA\xE5\x8A\xA0\xE7\x99\xBD\xE6\x96\x87\xE4\xBB\xB6,"
    "\xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D:";
// 附件为加白文件,文件名=  (a released attachment in memory)
constexpr const char* kReleasedDataLine =
    "\xE9\x99\x84\xE4\xBB\xB6\xE4\xB8\xBA\xE5\x8A\xA0\xE7\x99\xBD\xE6\x96\x87\xE4\xBB\xB6,"
    "\xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D=";
// 添加送扫文件：  (a file on disk goes to the scan; full-width colon)
constexpr const char* kAddFileLine =
    "\xE6\xB7\xBB\xE5\x8A\xA0\xE9\x80\x81\xE6\x89\xAB\xE6\x96\x87\xE4\xBB\xB6\xEF\xBC\x9A";
// 添加送扫文件:  (an attachment in memory goes to the scan)
constexpr const char* kAddDataLine =
    "\xE6\xB7\xBB\xE5\x8A\xA0\xE9\x80\x81\xE6\x89\xAB\xE6\x96\x87\xE4\xBB\xB6:";
// ,文件大小:
constexpr const char* kSizeTail = ",\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xA7\xE5\xB0\x8F:";
// smtp 附件解码失败1！！
constexpr const char* kDecodeFailedLine =
    "smtp \xE9\x99\x84\xE4\xBB\xB6\xE8\xA7\xA3\xE7\xA0\x81\xE5\xA4\xB1\xE8\xB4\xA5"
    "1\xEF\xBC\x81\xEF\xBC\x81";

std::string ForLog(const std::string& narrow) { return AnsiToUtf8(narrow); }

// An attachment that already is a file on disk.
bool AddFileAttachment(SendCountLedger& ledger, const std::string& path, CVnRootFile* root,
                       std::list<WhitelistItem>* released) {
  WhitelistItem item;
  if (ledger.CheckFileWhitelist(path.data(), path.size(), &item)) {
    released->push_back(item);
    LogLine(kLogRoutine, kReleasedFileLine + ForLog(path));
    return false;
  }
  LogLine(kLogRoutine, kAddFileLine + ForLog(path));
  struct stat st;
  // The path is in the ANSI code page, so it is converted to UTF-8 for stat. If stat fails the
  // size is 0, and the file still goes to the scan.
  const uint64_t size =
      ::stat(platform::NarrowPathToUtf8(path).c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
  root->SetPath(path);
  root->SetSize(uint32_t(size & 0xFFFFFFFFu));
  return true;
}

// An attachment held in memory: written to a temporary file of its own.
bool AddDataAttachment(SendCountLedger& ledger, const std::string& name, std::string_view bytes,
                       bool decode, MailRootFiles* rootFiles, CVnRootFile* root,
                       std::list<WhitelistItem>* released) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Attachments are counted in 32 bits; anything longer is cut at the count's end.
  uint32_t size = bytes.size() > UINT32_MAX ? UINT32_MAX : uint32_t(bytes.size());
  std::vector<uint8_t>* decoded = nullptr;
  if (decode) {
    // The buffer lives in the caller's object because the root file refers to its bytes after this
    // call. Appending to a deque keeps references to its elements valid, so earlier buffers stay
    // where they are.
    rootFiles->decoded.emplace_back();
    decoded = &rootFiles->decoded.back();
    if (!DecodeBase64(bytes.substr(0, size), decoded) || decoded->empty()) {
      // Drops whatever a failed decode left, so size becomes 0 and the attachment goes on to the
      // ledger check as an empty one.
      decoded->clear();
      LogLine(kLogRoutine, kDecodeFailedLine);
    }
    data = decoded->data();
    size = uint32_t(decoded->size());
  }
  // Set before the ledger is asked. For a released attachment the caller discards this root, so
  // freeing the decoded buffer below leaves no kept root pointing at it.
  root->SetData(data, size);

  WhitelistItem item;
  bool isReleased = false;
  ledger.CheckDataWhitelist(data, size, &isReleased, &item);
  if (isReleased) {
    if (decoded != nullptr) {
      // The buffer is no longer needed: free its bytes (the slot keeps the other addresses).
      std::vector<uint8_t>().swap(*decoded);
    }
    released->push_back(item);
    LogLine(kLogRoutine, kReleasedDataLine + ForLog(name));
    return false;
  }
  TempFileWriter writer;
  writer.Write(MultiByteToUtf16(name, platform::CP_ACP), 0, data, size);
  writer.Close();
  root->SetPath(Utf16ToMultiByte(writer.GetPath(), platform::CP_ACP));
  root->SetSize(size);
  LogLine(kLogRoutine, kAddDataLine + ForLog(name) + kSizeTail + std::to_string(size));
  return true;
}

}  // namespace

bool DecodeBase64(std::string_view text, std::vector<uint8_t>* bytes) {
  std::string decoded;
  const bool ok = Base64Decode(text, Base64Mode::kLineBreaks, &decoded);
  // Replaces the former content even when decoding failed, so the caller must look at the result
  // before using the bytes.
  bytes->assign(decoded.begin(), decoded.end());
  return ok;
}

void AddMailAttachments(const MailFileMap& fileMap, vndlp::wrapper::CVnInput& input,
                        const MailAttachmentMap& attachments, MailRootFiles* rootFiles,
                        std::list<WhitelistItem>* released, bool decode, SendCountLedger* ledger) {
  SendCountLedger& askedLedger = ledger != nullptr ? *ledger : SendCountLedger::Instance();
  std::vector<CVnRootFile*> made;
  for (const auto& [name, bytes] : attachments) {
    CVnRootFile root;
    auto onDisk = fileMap.find(name);
    const bool scanned =
        onDisk != fileMap.end()
            ? AddFileAttachment(askedLedger, onDisk->second, &root, released)
            : AddDataAttachment(askedLedger, name, bytes, decode, rootFiles, &root, released);
    if (!scanned) continue;
    root.SetSourceKind(vndlp::common::kSourcePath);
    rootFiles->files.push_back(root);
    // Pointers to deque elements survive later push_back calls; with a vector they could dangle by
    // the time the loop below adds them.
    made.push_back(&rootFiles->files.back());
  }
  for (CVnRootFile* root : made) input.Add(root);
}

}  // namespace cg
