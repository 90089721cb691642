#include "engine/extract/ZipPackage.h"

#include <algorithm>

namespace vndlp::engine {
namespace {

constexpr uint64_t kRatioFloorBytes = 1u << 20;

}  // namespace

std::unique_ptr<ZipPackage> ZipPackage::Open(std::string_view bytes) {
  const SevenZipLibrary& library = SevenZipLibrary::Instance();
  if (!library.Loaded() || bytes.size() < 22) return nullptr;
  const SevenZipFormat* format = library.FindFormat("zip");
  if (format == nullptr) return nullptr;
  std::unique_ptr<SevenZipArchive> archive;
  if (library.Open(bytes, *format, std::string(), &archive) != OpenStatus::kOk) return nullptr;
  std::unique_ptr<ZipPackage> package(new ZipPackage());
  for (uint32_t i = 0; i < archive->Count(); ++i) {
    const SevenZipMember& member = archive->Member(i);
    if (member.isDir || member.path.empty()) continue;
    std::string name = member.path;
    std::replace(name.begin(), name.end(), '\\', '/');
    package->m_mapPosition.emplace(name, static_cast<int>(package->m_vNames.size()));
    package->m_vNames.push_back(std::move(name));
    package->m_vIndex.push_back(i);
  }
  package->m_pArchive = std::move(archive);
  return package;
}

int ZipPackage::Find(std::string_view name) const {
  auto it = m_mapPosition.find(std::string(name));
  return it == m_mapPosition.end() ? -1 : it->second;
}

uint64_t ZipPackage::DeclaredSize(std::string_view name) const {
  const int found = Find(name);
  return found < 0 ? 0 : m_pArchive->Member(m_vIndex[static_cast<size_t>(found)]).size;
}

bool ZipPackage::Read(std::string_view name, const EngineLimits& limits, ExtractSink& sink,
                      const std::string& document, std::string* bytes) {
  bytes->clear();
  const int found = Find(name);
  if (found < 0) return false;
  const uint32_t index = m_vIndex[static_cast<size_t>(found)];
  const SevenZipMember& member = m_pArchive->Member(index);
  const std::string part(name);
  if (member.encrypted) {
    sink.Note(document + ": part \"" + part + "\" is encrypted; skipped");
    return false;
  }
  const uint64_t remaining = sink.RemainingBytes() > m_uRead ? sink.RemainingBytes() - m_uRead : 0;
  uint64_t cap = std::min(limits.maxFileBytes, remaining);
  const char* capName = cap == limits.maxFileBytes ? "file" : "total";
  if (member.packSize > 0) {
    const uint64_t ratioCap = std::max(member.packSize * limits.maxRatio, kRatioFloorBytes);
    if (ratioCap < cap) {
      cap = ratioCap;
      capName = "ratio";
    }
  }
  // The part is written into room made once (its declared size, never past the cap) instead of a
  // buffer that grows and is copied as the inflater writes.
  bytes->reserve(static_cast<size_t>(std::min(member.size, cap)));
  const ExtractStatus status = m_pArchive->Extract(index, cap, bytes);
  if (status == ExtractStatus::kOverCap) {
    bytes->clear();
    sink.Incomplete(document + ": part \"" + part + "\" unpacks past the " + capName + " limit (" +
                    std::to_string(cap) + " bytes); not read");
    return false;
  }
  if (status != ExtractStatus::kOk) {
    bytes->clear();
    sink.Note(document + ": part \"" + part + "\" cannot be unpacked; skipped");
    return false;
  }
  m_uRead += bytes->size();
  return true;
}

}  // namespace vndlp::engine
