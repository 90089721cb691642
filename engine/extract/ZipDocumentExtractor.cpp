#include "engine/extract/ZipDocumentExtractor.h"

#include "engine/extract/ArchiveExtractor.h"
#include "engine/extract/LittleEndian.h"

namespace vndlp::engine {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      // Compare the numbers by length without leading zeros, then digit by digit.
      size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int cmp = a.compare(si, ei - si, b, sj, ej - sj);
      if (cmp != 0) return cmp < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

bool StartsAsZipDocument(std::string_view bytes) {
  if (!StartsWith(bytes, "PK\x03\x04")) return false;
  // A local header: the method at 8, the name's length at 26, the extra field's at 28, the name
  // at 30. The stored text of "mimetype" names an OpenDocument type.
  auto documentMember = [&](uint64_t local, std::string_view name) {
    if (name == "[Content_Types].xml") return true;
    uint32_t signature = 0;
    uint16_t method = 1, nameLength = 0, extraLength = 0;
    if (name != "mimetype" || !ReadLittleEndian(bytes, local, &signature) ||
        signature != 0x04034b50 || !ReadLittleEndian(bytes, local + 8, &method) || method != 0 ||
        !ReadLittleEndian(bytes, local + 26, &nameLength) ||
        !ReadLittleEndian(bytes, local + 28, &extraLength)) {
      return false;
    }
    const uint64_t data = local + 30 + nameLength + extraLength;
    constexpr std::string_view kOpenDocument = "application/vnd.oasis.opendocument.";
    return data <= bytes.size() && StartsWith(bytes.substr(data), kOpenDocument);
  };
  uint16_t firstName = 0;
  if (bytes.size() >= 30 && ReadLittleEndian(bytes, 26, &firstName) &&
      documentMember(0, bytes.substr(30, firstName))) {
    return true;
  }
  // Not first: the central directory's names, found through its end record (the last 22 bytes
  // unless a comment follows them; none is looked for further than a comment's 64 KiB).
  constexpr size_t kEndRecord = 22;
  constexpr size_t kMaxComment = 0xFFFF;
  constexpr uint32_t kMaxEntries = 4096;  // a sniff: larger directories are left to libmagic
  if (bytes.size() < kEndRecord) return false;
  size_t end = bytes.size() - kEndRecord;
  const size_t lowest = end > kMaxComment ? end - kMaxComment : 0;
  uint32_t signature = 0;
  while (!ReadLittleEndian(bytes, end, &signature) || signature != 0x06054b50) {
    if (end == lowest) return false;
    --end;
  }
  uint16_t entries = 0;
  uint32_t at = 0;
  if (!ReadLittleEndian(bytes, end + 10, &entries) || !ReadLittleEndian(bytes, end + 16, &at))
    return false;
  // A central header: its name's length at 28, the extra field's at 30, the comment's at 32,
  // the local header's offset at 42, the name at 46.
  uint64_t entry = at;
  for (uint32_t i = 0; i < entries && i < kMaxEntries; ++i) {
    uint16_t nameLength = 0, extraLength = 0, commentLength = 0;
    uint32_t local = 0;
    if (!ReadLittleEndian(bytes, entry, &signature) || signature != 0x02014b50 ||
        !ReadLittleEndian(bytes, entry + 28, &nameLength) ||
        !ReadLittleEndian(bytes, entry + 30, &extraLength) ||
        !ReadLittleEndian(bytes, entry + 32, &commentLength) ||
        !ReadLittleEndian(bytes, entry + 42, &local) || entry + 46 + nameLength > bytes.size()) {
      return false;
    }
    if (documentMember(local, bytes.substr(entry + 46, nameLength))) return true;
    entry += 46 + static_cast<uint64_t>(nameLength) + extraLength + commentLength;
  }
  return false;
}

bool ZipDocumentExtractor::Accepts(const FileFacts& facts) const {
  if (facts.bytes.size() < 22 || !SevenZipLibrary::Instance().Loaded()) return false;
  const std::string& mime = facts.mimeType;
  if (StartsWith(mime, "application/vnd.openxmlformats-officedocument.") ||
      StartsWith(mime, "application/vnd.oasis.opendocument.") ||
      StartsWith(mime, "application/vnd.ms-word.") ||
      StartsWith(mime, "application/vnd.ms-excel.") ||
      StartsWith(mime, "application/vnd.ms-powerpoint.")) {
    return true;
  }
  if (mime != "application/zip" && !StartsWith(facts.bytes, "PK\x03\x04")) return false;
  // libmagic reads only the first member's name; the member list tells what the package is, and a
  // zip that is no document stays with the archive extractor.
  std::unique_ptr<ZipPackage> package = ZipPackage::Open(facts.bytes);
  return package != nullptr && (package->Has("[Content_Types].xml") || package->Has("mimetype"));
}

bool ZipDocumentExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                                   ExtractSink& sink) const {
  std::unique_ptr<ZipPackage> package = ZipPackage::Open(facts.bytes);
  if (package == nullptr) {
    sink.Note("file \"" + std::string(facts.name) +
              "\": its zip structure cannot be read; scanned as it is");
    return false;
  }
  std::string mime;
  if (ExtractOfficeOpenXml(*package, facts, limits, sink, &mime) ||
      ExtractOpenDocument(*package, facts, limits, sink, &mime)) {
    sink.SetContentType(mime);
    return true;
  }
  // A plain zip: its members are files of their own.
  static const ArchiveExtractor kArchive;
  FileFacts asArchive = facts;
  asArchive.mimeType = "application/zip";
  sink.SetContentType("application/zip");
  return kArchive.Extract(asArchive, limits, sink);
}

}  // namespace vndlp::engine
