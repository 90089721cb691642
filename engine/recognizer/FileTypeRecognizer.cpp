// The file-type recognizer: libmagic with our own two databases, and a JSON table that turns a
// content type into the caller's four numbers.
//
// A file is recognized from its first bytes (up to 1 MiB, libmagic's own default window): the
// fast database holds only the archive types (and the zip-based documents that must not pass for
// zip archives), so most calls end there; other files go to the full database. libmagic's own
// text tests answer "text/plain" for text with either database. The format index is computed
// once from the codec library's extension list, so the table names an extension ("zip") instead
// of a position that would change with the library's version.
#include "Common/VnFileTypeRecognizer.h"

#include <dlfcn.h>
#include <magic.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "engine/archive/SevenZipCodec.h"
#include "engine/config/EngineLog.h"
#include "engine/extract/FileLoader.h"

namespace vndlp::contentextractor {
namespace {

constexpr size_t kMaxTableBytes = 1 << 20;
constexpr size_t kHeadBytes = 1 << 20;
constexpr size_t kFirstReadBytes = 64 << 10;

// The folder of libvndlp.so, where relative configuration paths start.
std::string EngineFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&EngineFolder), &info) != 0 && info.dli_fname != nullptr) {
    std::string own = info.dli_fname;
    const size_t slash = own.find_last_of('/');
    if (slash != std::string::npos) return own.substr(0, slash);
  }
  return ".";
}

std::string Resolve(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return EngineFolder() + "/" + native;
}

}  // namespace

struct CVnFileTypeRecognizer::Impl {
  std::string error;
  magic_t fast = nullptr;
  magic_t full = nullptr;
  std::map<std::string, _VnMIMEInfoItem> table;  // by content type
  CVnRecognizeResult result;

  ~Impl() {
    if (fast != nullptr) magic_close(fast);
    if (full != nullptr) magic_close(full);
  }

  bool LoadTable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot read the type table " + path;
      return false;
    }
    std::string text(kMaxTableBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxTableBytes) {
      error = "the type table " + path + " is larger than 1 MiB";
      return false;
    }
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("types") ||
        !doc["types"].IsArray()) {
      error = "the type table " + path + " is not an object with a \"types\" array";
      return false;
    }
    const std::vector<std::u16string> extensions = engine::SevenZipLibrary::Instance().Extensions();
    for (const auto& entry : doc["types"].GetArray()) {
      auto number = [&entry](const char* name) {
        auto it = entry.FindMember(name);
        return it != entry.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : -1;
      };
      if (!entry.IsObject() || !entry.HasMember("mime") || !entry["mime"].IsString()) {
        error = "the type table " + path + " has an entry without a \"mime\" text";
        return false;
      }
      _VnMIMEInfoItem item;
      item.strMimeType = entry["mime"].GetString();
      if (entry.HasMember("description") && entry["description"].IsString()) {
        item.strDescription = entry["description"].GetString();
      }
      item.iTypeId = number("type_id");
      item.iDisplayTid = number("display_tid");
      item.iClassId = number("class_id");
      if (entry.HasMember("extension") && entry["extension"].IsString()) {
        std::u16string extension;
        for (char c : std::string(entry["extension"].GetString()))
          extension.push_back(static_cast<char16_t>(c));
        for (size_t i = 0; i < extensions.size(); ++i) {
          if (extensions[i] == extension) {
            item.iFormatIndex = static_cast<int32_t>(i);
            break;
          }
        }
      }
      table.emplace(item.strMimeType, item);
    }
    return true;
  }

  magic_t LoadMagic(const std::string& path) {
    magic_t cookie = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
    if (cookie == nullptr) {
      error = "libmagic cannot start";
      return nullptr;
    }
    if (magic_load(cookie, path.c_str()) != 0) {
      error =
          "libmagic cannot load " + path + ": " + (magic_error(cookie) ? magic_error(cookie) : "");
      magic_close(cookie);
      return nullptr;
    }
    return cookie;
  }
};

CVnFileTypeRecognizer::CVnFileTypeRecognizer(const std::string& typeTablePath,
                                             const std::string& fastMagicPath,
                                             const std::string& fullMagicPath)
    : m_pImpl(std::make_unique<Impl>()) {
  Impl& impl = *m_pImpl;
  if (!impl.LoadTable(Resolve(typeTablePath)) ||
      (impl.fast = impl.LoadMagic(Resolve(fastMagicPath))) == nullptr ||
      (impl.full = impl.LoadMagic(Resolve(fullMagicPath))) == nullptr) {
    vndlp::engine::EngineLog(vndlp::engine::LogLevel::kWarning)
        << "file-type recognizer: " << impl.error;
  }
}

CVnFileTypeRecognizer::~CVnFileTypeRecognizer() = default;

bool CVnFileTypeRecognizer::IsValid() const { return m_pImpl->error.empty(); }
const std::string& CVnFileTypeRecognizer::GetError() const { return m_pImpl->error; }

int32_t CVnFileTypeRecognizer::Recognize(const std::string& path, const CVnRecognizeResult*& result,
                                         _VnRecognizeMode mode) {
  Impl& impl = *m_pImpl;
  impl.result = CVnRecognizeResult(path, {});
  result = &impl.result;
  if (!IsValid()) return -1;
  FILE* file = engine::OpenNarrowPath(path);
  if (file == nullptr) return -1;
  // The room grows with what the file holds: a small file costs no 1 MiB buffer to fill and free.
  std::string head;
  for (size_t room = kFirstReadBytes;; room = std::min(kHeadBytes, room * 4)) {
    const size_t held = head.size();
    head.resize(room);
    const size_t got = fread(head.data() + held, 1, room - held, file);
    head.resize(held + got);
    if (held + got < room || room == kHeadBytes) break;
  }
  const bool readError = ferror(file) != 0;
  fclose(file);
  if (readError) return -1;

  auto lookup = [&impl, &head](magic_t cookie, bool onlyKnown) -> bool {
    const char* mime =
        head.empty() ? "application/x-empty" : magic_buffer(cookie, head.data(), head.size());
    if (mime == nullptr) return false;
    auto it = impl.table.find(mime);
    if (it != impl.table.end()) {
      impl.result.second.push_back(it->second);
      return true;
    }
    if (onlyKnown) return false;
    _VnMIMEInfoItem unknown;
    unknown.strMimeType = mime;
    impl.result.second.push_back(unknown);
    return true;
  };
  if (mode != VRM_FULL_ONLY && lookup(impl.fast, mode == VRM_DEFAULT)) return 0;
  if (mode != VRM_FAST_ONLY) lookup(impl.full, false);
  return 0;
}

}  // namespace vndlp::contentextractor
