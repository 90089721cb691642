#include "engine/extract/ZipDocumentExtractor.h"

#include "engine/extract/ArchiveExtractor.h"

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
