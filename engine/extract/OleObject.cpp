/*
 * Unpacks an OLE 1.0 object into a name and a view of the carried bytes. ReadEmbeddedObject reads
 * the outer header with one Reader and, for a package, ReadPackage runs a second Reader over the
 * native data. Both chain their reads with ||, so the first failure ends the parse, and the reads
 * must stay in stored order because each one moves the shared cursor. Only the name is copied: the
 * caller's buffer must outlive the returned bytes.
 */
#include "engine/extract/OleObject.h"

#include <cstdint>

#include "engine/extract/LittleEndian.h"

namespace vndlp::engine {
namespace {

constexpr uint32_t kFormatEmbedded = 2;
constexpr size_t kMaxNameBytes = 1024;

// Reads little-endian fields from a bounded view; every read fails once the view is short.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

  bool U16(uint16_t* out) { return Fixed(out); }
  bool U32(uint32_t* out) { return Fixed(out); }
  bool Bytes(size_t count, std::string_view* out) {
    // Comparing with what is left avoids a sum that could wrap; m_at never passes the size. With
    // 10 bytes and m_at at 8, a count of 3 fails because 2 are left.
    if (count > m_bytes.size() - m_at) return false;
    *out = m_bytes.substr(m_at, count);
    m_at += count;
    return true;
  }
  // A uint32 length (with its NUL) and the text.
  bool LengthPrefixed(std::string_view* out) {
    uint32_t length = 0;
    // The cursor moves by the whole declared length, so cutting the text at its first NUL does not
    // shift the next field. Without a NUL the whole text is kept.
    if (!U32(&length) || !Bytes(length, out)) return false;
    *out = out->substr(0, out->find('\0'));
    return true;
  }
  bool Terminated(std::string_view* out) {
    size_t end = m_bytes.find('\0', m_at);
    if (end == std::string_view::npos) return false;
    *out = m_bytes.substr(m_at, end - m_at);
    m_at = end + 1;
    return true;
  }

 private:
  template <class T>
  bool Fixed(T* out) {
    if (!ReadLittleEndian(m_bytes, m_at, out)) return false;
    m_at += sizeof(T);
    return true;
  }

  std::string_view m_bytes;
  size_t m_at = 0;
};

// The last component of a Windows or POSIX path, kept short.
std::string BaseName(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  // "C:\docs\a.txt" gives "a.txt"; a path that ends in a separator gives an empty name, which
  // ReadPackage replaces.
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path.substr(0, kMaxNameBytes));
}

std::optional<EmbeddedObjectFile> ReadPackage(std::string_view native) {
  Reader r(native);
  uint16_t signature = 0;
  uint32_t type = 0, pathLength = 0, size = 0;
  std::string_view label, source, temporary, bytes;
  // The signature and type are read only to step over them; their values are not checked.
  if (!r.U16(&signature) || !r.Terminated(&label) || !r.Terminated(&source) || !r.U32(&type) ||
      !r.U32(&pathLength) || !r.Bytes(pathLength, &temporary) || !r.U32(&size) ||
      !r.Bytes(size, &bytes)) {
    return std::nullopt;
  }
  std::string name = BaseName(!label.empty() ? label : source);
  if (name.empty()) name = "package";
  return EmbeddedObjectFile{std::move(name), bytes};
}

}  // namespace

std::optional<EmbeddedObjectFile> ReadEmbeddedObject(std::string_view object) {
  Reader r(object);
  uint32_t version = 0, format = 0, nativeSize = 0;
  std::string_view className, topic, item, native;
  if (!r.U32(&version) || !r.U32(&format) || format != kFormatEmbedded ||
      !r.LengthPrefixed(&className) || !r.LengthPrefixed(&topic) || !r.LengthPrefixed(&item) ||
      !r.U32(&nativeSize) || !r.Bytes(nativeSize, &native)) {
    return std::nullopt;
  }
  if (className == "Package") {
    // A package that cannot be read is still handed on whole: its bytes may be recognized.
    if (std::optional<EmbeddedObjectFile> file = ReadPackage(native)) return file;
  }
  // Reached by other classes and by a package that failed to parse, which is then named
  // "object.Package".
  std::string name = "object." + std::string(className.substr(0, kMaxNameBytes));
  return EmbeddedObjectFile{std::move(name), native};
}

}  // namespace vndlp::engine
