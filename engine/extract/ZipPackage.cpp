#include "engine/extract/ZipPackage.h"

#include <zip.h>

#include <algorithm>

namespace vndlp::engine {
namespace {

constexpr uint64_t kRatioFloorBytes = 1u << 20;
// The most libzip unpacks at a time: room the part's buffer grows by, filled at once.
constexpr uint64_t kChunkBytes = 1u << 20;

zip_t* AsZip(void* zip) { return static_cast<zip_t*>(zip); }

std::string SlashName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace

std::unique_ptr<ZipPackage> ZipPackage::Open(std::string_view bytes) {
  if (bytes.size() < 22) return nullptr;
  std::unique_ptr<ZipPackage> package(new ZipPackage());
  package->m_bytes = bytes;
  if (package->OpenWithLibzip() || package->OpenWithSevenZip()) return package;
  return nullptr;
}

ZipPackage::~ZipPackage() {
  if (m_pZip != nullptr) zip_discard(AsZip(m_pZip));
}

void ZipPackage::Add(std::string name, const Part& part) {
  m_mapPosition.emplace(name, static_cast<int>(m_vNames.size()));
  m_vNames.push_back(std::move(name));
  m_vParts.push_back(part);
}

bool ZipPackage::OpenWithLibzip() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(m_bytes.data(), m_bytes.size(), 0, &error);
  zip_t* zip = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (zip == nullptr) {
    if (source != nullptr) zip_source_free(source);  // a failed open does not take it over
    return false;
  }
  m_pZip = zip;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count > 0) m_mapPosition.reserve(static_cast<size_t>(std::min<zip_int64_t>(count, 1 << 20)));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0 || stat.name[0] == '\0') {
      continue;
    }
    std::string name = SlashName(stat.name);
    if (name.back() == '/') continue;  // a folder
    Part part;
    part.index = static_cast<uint64_t>(i);
    part.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    part.packSize = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? stat.comp_size : 0;
    part.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
    part.unpackable = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 &&
                      zip_compression_method_supported(stat.comp_method, 0) != 0;
    Add(std::move(name), part);
  }
  return true;
}

bool ZipPackage::OpenWithSevenZip() {
  if (m_bSevenZipTried) return m_pArchive != nullptr;
  m_bSevenZipTried = true;
  const SevenZipLibrary& library = SevenZipLibrary::Instance();
  const SevenZipFormat* format = library.Loaded() ? library.FindFormat("zip") : nullptr;
  if (format == nullptr ||
      library.Open(m_bytes, *format, std::string(), &m_pArchive) != OpenStatus::kOk) {
    m_pArchive.reset();
    return false;
  }
  const bool listing = m_pZip == nullptr;  // libzip did not open it: 7-Zip lists the parts
  for (uint32_t i = 0; i < m_pArchive->Count(); ++i) {
    const SevenZipMember& member = m_pArchive->Member(i);
    if (member.isDir || member.path.empty()) continue;
    std::string name = SlashName(member.path);
    m_mapSevenZip.emplace(name, i);
    if (!listing) continue;
    Part part;
    part.index = i;
    part.size = member.size;
    part.packSize = member.packSize;
    part.encrypted = member.encrypted;
    Add(std::move(name), part);
  }
  return true;
}

int ZipPackage::Find(std::string_view name) const {
  auto it = m_mapPosition.find(name);
  return it == m_mapPosition.end() ? -1 : it->second;
}

uint64_t ZipPackage::DeclaredSize(std::string_view name) const {
  const int found = Find(name);
  return found < 0 ? 0 : m_vParts[static_cast<size_t>(found)].size;
}

ExtractStatus ZipPackage::ReadWithLibzip(const Part& part, uint64_t cap, std::string* bytes) {
  if (!part.unpackable) return ExtractStatus::kFailed;
  zip_file_t* file = zip_fopen_index(AsZip(m_pZip), part.index, 0);
  if (file == nullptr) return ExtractStatus::kFailed;
  // Room for the declared size is made once (address space only: pages are touched as the part
  // fills them); the part unpacks into the buffer a chunk at a time, up to one byte past the cap
  // so that a longer part is told apart.
  bytes->clear();
  bytes->reserve(static_cast<size_t>(std::min(part.size, cap) + 1));
  ExtractStatus status = ExtractStatus::kOk;
  for (;;) {
    const size_t used = bytes->size();
    // The declared size and one byte more (to see the end) in as few reads as a chunk allows;
    // past it, a chunk at a time.
    const uint64_t declared = used <= part.size ? part.size + 1 - used : kChunkBytes;
    const uint64_t wanted = std::min({declared, kChunkBytes, cap + 1 - used});
    bytes->resize(used + static_cast<size_t>(wanted));
    const zip_int64_t got = zip_fread(file, bytes->data() + used, wanted);
    bytes->resize(used + static_cast<size_t>(std::max<zip_int64_t>(got, 0)));
    if (got < 0) {
      status = ExtractStatus::kFailed;  // damaged data or a wrong checksum
      break;
    }
    if (got == 0) break;
    if (bytes->size() > cap) {
      status = ExtractStatus::kOverCap;
      break;
    }
  }
  zip_fclose(file);
  if (status != ExtractStatus::kOk) bytes->clear();
  return status;
}

ExtractStatus ZipPackage::ReadWithSevenZip(std::string_view name, uint64_t cap,
                                           std::string* bytes) {
  bytes->clear();
  if (!OpenWithSevenZip()) return ExtractStatus::kFailed;
  auto it = m_mapSevenZip.find(name);
  if (it == m_mapSevenZip.end()) return ExtractStatus::kFailed;
  const SevenZipMember& member = m_pArchive->Member(it->second);
  if (member.encrypted) return ExtractStatus::kFailed;
  // The part is written into room made once (its declared size, never past the cap) instead of a
  // buffer that grows and is copied as the inflater writes.
  bytes->reserve(static_cast<size_t>(std::min(member.size, cap)));
  return m_pArchive->Extract(it->second, cap, bytes);
}

bool ZipPackage::Read(std::string_view name, const EngineLimits& limits, ExtractSink& sink,
                      const std::string& document, std::string* bytes) {
  bytes->clear();
  const int found = Find(name);
  if (found < 0) return false;
  const Part& part = m_vParts[static_cast<size_t>(found)];
  const std::string partName(name);
  if (part.encrypted) {
    sink.Note(document + ": part \"" + partName + "\" is encrypted; skipped");
    return false;
  }
  const uint64_t remaining = sink.RemainingBytes() > m_uRead ? sink.RemainingBytes() - m_uRead : 0;
  uint64_t cap = std::min(limits.maxFileBytes, remaining);
  const char* capName = cap == limits.maxFileBytes ? "file" : "total";
  if (part.packSize > 0) {
    const uint64_t ratioCap = std::max(part.packSize * limits.maxRatio, kRatioFloorBytes);
    if (ratioCap < cap) {
      cap = ratioCap;
      capName = "ratio";
    }
  }
  ExtractStatus status =
      m_pZip != nullptr ? ReadWithLibzip(part, cap, bytes) : ReadWithSevenZip(name, cap, bytes);
  if (status == ExtractStatus::kFailed && m_pZip != nullptr)
    status = ReadWithSevenZip(name, cap, bytes);
  if (status == ExtractStatus::kOverCap) {
    bytes->clear();
    sink.Incomplete(document + ": part \"" + partName + "\" unpacks past the " + capName +
                    " limit (" + std::to_string(cap) + " bytes); not read");
    return false;
  }
  if (status != ExtractStatus::kOk) {
    bytes->clear();
    sink.Note(document + ": part \"" + partName + "\" cannot be unpacked; skipped");
    return false;
  }
  m_uRead += bytes->size();
  return true;
}

}  // namespace vndlp::engine
