/*
 * Asks libmagic for the MIME type of a file's head, and turns policy entries into patterns to
 * compare such types with. RecognizeMimeType borrows a handle from the one MagicPool and gives it
 * back after copying the answer; in between the handle is used without a lock, as its borrower
 * alone holds it. ResolveFileType looks an entry up in the ShortNames table and otherwise checks
 * it as a MIME type. Both produce lower case, which MimeMatches relies on because it compares
 * exactly.
 */
#include "engine/config/EngineLog.h"
#include "engine/extract/FileType.h"

#include <magic.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vndlp::engine {
namespace {

// One policy name and the patterns it stands for: "rtf" gives both text/rtf and application/rtf,
// as a format can go by several MIME names.
struct ShortName {
  const char* name;
  std::vector<const char*> mimes;
};

// The short names a policy may use. A MIME type that ends with "/" stands for the whole type.
const std::vector<ShortName>& ShortNames() {
  static const std::vector<ShortName> kNames = {
      {"text", {"text/"}},
      {"pdf", {"application/pdf"}},
      {"rtf", {"text/rtf", "application/rtf"}},
      {"html", {"text/html"}},
      {"xml", {"text/xml", "application/xml"}},
      {"doc", {"application/msword"}},
      {"xls", {"application/vnd.ms-excel"}},
      {"ppt", {"application/vnd.ms-powerpoint"}},
      {"ole",
       {"application/x-ole-storage", "application/CDFV2", "application/msword",
        "application/vnd.ms-excel", "application/vnd.ms-powerpoint"}},
      {"docx", {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
      {"xlsx", {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
      {"pptx", {"application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
      {"odt", {"application/vnd.oasis.opendocument.text"}},
      {"ods", {"application/vnd.oasis.opendocument.spreadsheet"}},
      {"odp", {"application/vnd.oasis.opendocument.presentation"}},
      {"zip", {"application/zip"}},
      {"7z", {"application/x-7z-compressed"}},
      {"rar", {"application/x-rar", "application/vnd.rar"}},
      {"gzip", {"application/gzip", "application/x-gzip"}},
      {"bzip2", {"application/x-bzip2"}},
      {"xz", {"application/x-xz"}},
      {"tar", {"application/x-tar"}},
      {"archive",
       {"application/zip", "application/x-7z-compressed", "application/x-rar",
        "application/vnd.rar", "application/gzip", "application/x-gzip", "application/x-bzip2",
        "application/x-xz", "application/x-tar"}},
      {"image", {"image/"}},
      {"png", {"image/png"}},
      {"jpeg", {"image/jpeg"}},
      {"gif", {"image/gif"}},
      {"bmp", {"image/bmp", "image/x-ms-bmp"}},
      {"audio", {"audio/"}},
      {"video", {"video/"}},
      {"exe", {"application/x-dosexec"}},
      {"elf",
       {"application/x-executable", "application/x-sharedlib", "application/x-pie-executable"}},
  };
  return kNames;
}

bool IsMimeToken(std::string_view part) {
  if (part.empty() || part.size() > 127) return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '+' || c == '.' || c == '_';
  });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// libmagic handles are not thread-safe and each holds its loaded database, so scans borrow one from
// a pool instead of keeping one per thread (the RPC pool may run a thousand short-lived threads).
// The pool grows to the number of recognitions that ever ran at once and keeps the handles.
class MagicPool {
 public:
  // Closes the idle handles only, so every borrowed one must have been released by then.
  ~MagicPool() {
    for (magic_t cookie : m_vIdle) magic_close(cookie);
  }

  magic_t Acquire() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Once loading has failed nothing is lent any more, and RecognizeMimeType answers
      // application/octet-stream.
      if (m_bBroken) return nullptr;
      if (!m_vIdle.empty()) {
        magic_t cookie = m_vIdle.back();
        m_vIdle.pop_back();
        return cookie;
      }
    }
    // Opened and loaded outside the lock, so a slow load does not hold up scans that find an idle
    // handle. A failed magic_open answers null without marking the pool broken, so a later call
    // tries again.
    magic_t cookie = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
    if (cookie != nullptr && magic_load(cookie, nullptr) != 0) {
      vndlp::engine::EngineLog(vndlp::engine::LogLevel::kError)
          << "libmagic cannot load its database: " << magic_error(cookie);
      magic_close(cookie);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bBroken = true;  // the database will not load later either
      return nullptr;
    }
    return cookie;
  }

  void Release(magic_t cookie) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vIdle.push_back(cookie);
  }

 private:
  std::mutex m_mutex;
  std::vector<magic_t> m_vIdle;
  bool m_bBroken = false;
};

// Destroyed when the engine unloads or the process ends; the host stops every scan before that.
MagicPool& Pool() {
  static MagicPool pool;
  return pool;
}

}  // namespace

std::string RecognizeMimeType(std::string_view head) {
  if (head.empty()) return "application/octet-stream";
  magic_t cookie = Pool().Acquire();
  if (cookie == nullptr) return "application/octet-stream";
  const char* mime = magic_buffer(cookie, head.data(), std::min(head.size(), kRecognizeHeadBytes));
  // The string libmagic answers belongs to the handle and is overwritten by its next use, so it is
  // copied before Release. Null means that libmagic failed.
  std::string result = mime != nullptr ? Lower(mime) : "application/octet-stream";
  Pool().Release(cookie);
  return result;
}

bool ResolveFileType(std::string_view entry, std::vector<std::string>* patterns) {
  const std::string lower = Lower(entry);
  for (const ShortName& shortName : ShortNames()) {
    if (lower == shortName.name) {
      for (const char* mime : shortName.mimes) patterns->push_back(Lower(mime));
      return true;
    }
  }
  const size_t slash = lower.find('/');
  if (slash == std::string::npos) return false;
  const std::string_view type = std::string_view(lower).substr(0, slash);
  const std::string_view subtype = std::string_view(lower).substr(slash + 1);
  if (!IsMimeToken(type)) return false;
  if (subtype == "*") {
    patterns->push_back(std::string(type) + "/");
    return true;
  }
  if (!IsMimeToken(subtype)) return false;
  patterns->push_back(lower);
  return true;
}

bool MimeMatches(std::string_view mime, std::string_view pattern) {
  // The slash is part of the compared prefix, so "text/" matches "text/html" but not "text". A
  // pattern without a closing slash must equal the whole type.
  if (!pattern.empty() && pattern.back() == '/') return mime.substr(0, pattern.size()) == pattern;
  return mime == pattern;
}

std::vector<std::string> FileTypeShortNames() {
  std::vector<std::string> names;
  for (const ShortName& shortName : ShortNames()) names.emplace_back(shortName.name);
  return names;
}

}  // namespace vndlp::engine
