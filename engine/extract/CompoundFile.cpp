/*
 * Turns the raw bytes of a compound file into a list of root streams and reads them by following
 * chains of sectors. Open works in a fixed order: the header gives the sizes and start sectors,
 * the FAT is built from those, and the directory and mini FAT are then found as chains in the FAT.
 * Follow walks these chains and those of the streams, and its links are certain to lie below the
 * sector count it was given, which the later offset arithmetic relies on. A bad header or a
 * directory without root entry fails the opening, while damage to the tables is gathered as a
 * warning.
 */
#include "engine/extract/CompoundFile.h"

#include <algorithm>

#include "engine/extract/LittleEndian.h"

namespace vndlp::engine {
namespace {

constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kNoEntry = 0xFFFFFFFF;  // a directory entry without sibling or child
// Passed as `want` when the length is not known beforehand; Follow then takes the end of chain as
// the normal finish and not as a problem.
constexpr uint64_t kUnbounded = UINT64_MAX;
// From offset 0x4C, 109 entries of 4 bytes end at 76 + 436 = 512, exactly the smallest header
// ReadHeader accepts.
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kEntryBytes = 128;
// Documents hold dozens of entries; a directory this long is not read further.
constexpr size_t kMaxEntries = 1 << 16;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

// The links are usable even when `problem` is set: they are the part of the chain before the
// break, in order.
struct Chain {
  std::vector<uint32_t> links;
  std::string problem;
};

// Follows `table` from `start` until the end of chain or `want` links. Only links below `present`
// have data; each is visited once, so a loop ends the chain with a problem.
Chain Follow(const std::vector<uint32_t>& table, uint32_t start, uint64_t want, uint64_t present) {
  Chain chain;
  std::vector<bool> seen(static_cast<size_t>(present));
  uint32_t at = start;
  while (chain.links.size() < want) {
    if (at == kEndOfChain) {
      if (want != kUnbounded)
        chain.problem = "its chain ends after " + std::to_string(chain.links.size()) + " sectors";
      break;
    }
    // Has to come before `seen[at]`, which has just `present` bits. A chain that runs into a free
    // entry, 0xFFFFFFFF, ends here too.
    if (at >= present) {
      chain.problem =
          "its chain reaches sector " + std::to_string(at) + ", which is not in the file";
      break;
    }
    if (seen[at]) {
      chain.problem = "its chain loops at sector " + std::to_string(at);
      break;
    }
    seen[at] = true;
    chain.links.push_back(at);
    // Leaves before the table lookup: the last wanted sector needs no successor, so a bad or
    // absent entry behind it is not reported.
    if (chain.links.size() >= want) break;
    if (at >= table.size()) {
      chain.problem = "sector " + std::to_string(at) + " has no allocation table entry";
      break;
    }
    at = table[at];
  }
  return chain;
}

// Appends the entries of one allocation table sector (a short last sector leaves the rest free).
void AppendTableSector(std::string_view sector, size_t entries, std::vector<uint32_t>* table) {
  for (size_t i = 0; i < entries; ++i) {
    // Each slot is pushed even when the sector is short, because an entry's position in the table
    // is its sector number; leaving one out would shift all chains behind it.
    uint32_t next = kFree;
    ReadLittleEndian(sector, 4 * i, &next);
    table->push_back(next);
  }
}

// Folds ASCII letters only, so other letters must match exactly.
char16_t Fold(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

}  // namespace

bool HasCompoundFileSignature(std::string_view bytes) {
  // A shorter input gives a shorter view, which compares unequal, so no length test is needed.
  return bytes.substr(0, kSignature.size()) == kSignature;
}

std::unique_ptr<CompoundFile> CompoundFile::Open(std::string_view bytes, std::string* error) {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<CompoundFile> file(new CompoundFile(bytes));
  if (!file->ReadHeader(error)) return nullptr;
  file->ReadFat();
  if (!file->ReadDirectory(error)) return nullptr;
  file->ReadMiniFat();
  return file;
}

void CompoundFile::Warn(const std::string& problem) {
  // Tested before adding, so the text may pass 1024 by one message but no message is cut in half.
  if (m_strWarning.size() > 1024) return;  // the first problems tell enough
  m_strWarning += (m_strWarning.empty() ? "" : "; ") + problem;
}

bool CompoundFile::ReadHeader(std::string* error) {
  uint16_t sectorShift = 0, miniShift = 0;
  // The 512-byte minimum covers the fields read below, which is why their results are not tested.
  // It also keeps `m_bytes.size() - 1` from wrapping at zero in the later steps.
  if (!HasCompoundFileSignature(m_bytes) || m_bytes.size() < 512 ||
      !ReadLittleEndian(m_bytes, 0x1E, &sectorShift) ||
      !ReadLittleEndian(m_bytes, 0x20, &miniShift)) {
    *error = "no compound file header";
    return false;
  }
  // Admits sectors of 512 or 4096 bytes. A mini sector must be smaller than a sector, both being
  // powers of two, so that it never straddles two sectors; Read maps it to a single file offset on
  // that ground.
  if ((sectorShift != 9 && sectorShift != 12) || miniShift < 2 || miniShift >= sectorShift) {
    *error = "the header's sector sizes are out of range";
    return false;
  }
  m_uSectorShift = sectorShift;
  m_uMiniShift = miniShift;
  m_bSize64 = sectorShift == 12;
  ReadLittleEndian(m_bytes, 0x2C, &m_uFatCount);
  ReadLittleEndian(m_bytes, 0x30, &m_uDirectoryStart);
  ReadLittleEndian(m_bytes, 0x38, &m_uMiniCutoff);
  ReadLittleEndian(m_bytes, 0x3C, &m_uMiniFatStart);
  ReadLittleEndian(m_bytes, 0x40, &m_uMiniFatCount);
  ReadLittleEndian(m_bytes, 0x44, &m_uDifatStart);
  ReadLittleEndian(m_bytes, 0x48, &m_uDifatCount);
  return true;
}

void CompoundFile::ReadFat() {
  const uint64_t sectorBytes = uint64_t(1) << m_uSectorShift;
  // Counts the sectors behind the header, a partial last one included: with 512-byte sectors, 1536
  // bytes give 1535 >> 9 = 2, and 1537 bytes give 3.
  const uint64_t present = (m_bytes.size() - 1) >> m_uSectorShift;
  uint64_t fatCount = m_uFatCount;
  // The count comes from the file and sizes the table below; capping it at the sectors present
  // keeps the table's memory in proportion to the file.
  if (fatCount > present) {
    Warn("the header lists " + std::to_string(fatCount) +
         " allocation table sectors, more than the file has");
    fatCount = present;
  }
  // The FAT's own sectors: first from the header, then from the chain of DIFAT sectors.
  std::vector<uint32_t> fatSectors;
  for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i) {
    uint32_t sector = kFree;
    ReadLittleEndian(m_bytes, 0x4C + 4 * i, &sector);
    fatSectors.push_back(sector);
  }
  // The last slot of a DIFAT sector links to the next one: 512 bytes hold 127 entries, with the
  // link at byte 508.
  const size_t perDifat = static_cast<size_t>(sectorBytes / 4 - 1);
  std::vector<bool> seen(static_cast<size_t>(present));
  uint32_t difat = m_uDifatStart;
  for (uint32_t step = 0; step < m_uDifatCount && fatSectors.size() < fatCount; ++step) {
    if (difat >= present || seen[difat]) {
      Warn("the DIFAT chain breaks at sector " + std::to_string(difat));
      break;
    }
    seen[difat] = true;
    const std::string_view sector =
        m_bytes.substr(static_cast<size_t>((uint64_t(difat) + 1) << m_uSectorShift));
    for (size_t i = 0; i < perDifat && fatSectors.size() < fatCount; ++i) {
      uint32_t entry = kFree;
      ReadLittleEndian(sector, 4 * i, &entry);
      fatSectors.push_back(entry);
    }
    // Preset for a last sector too short to hold its link; if more entries are still needed, the
    // next step then stops with a warning.
    difat = kEndOfChain;
    ReadLittleEndian(sector, 4 * perDifat, &difat);
  }
  if (fatSectors.size() < fatCount)
    Warn("the DIFAT lists fewer allocation table sectors than the header says");
  m_vFat.reserve(fatSectors.size() * static_cast<size_t>(sectorBytes / 4));
  for (uint32_t sector : fatSectors) {
    if (sector >= present) {
      Warn("allocation table sector " + std::to_string(sector) + " is not in the file");
      // Fills the gap with free entries so that later table sectors keep their place: with
      // 512-byte sectors, the second one must start at entry 128. Chains that enter the gap end
      // with a problem.
      m_vFat.insert(m_vFat.end(), static_cast<size_t>(sectorBytes / 4), kFree);
      continue;
    }
    AppendTableSector(
        m_bytes.substr(static_cast<size_t>((uint64_t(sector) + 1) << m_uSectorShift), sectorBytes),
        static_cast<size_t>(sectorBytes / 4), &m_vFat);
  }
}

bool CompoundFile::ReadDirectory(std::string* error) {
  const uint64_t sectorBytes = uint64_t(1) << m_uSectorShift;
  const uint64_t present = (m_bytes.size() - 1) >> m_uSectorShift;
  // The walk relies on the end marker alone, since no directory length is passed.
  const Chain chain = Follow(m_vFat, m_uDirectoryStart, kUnbounded, present);
  if (!chain.problem.empty()) Warn("the directory: " + chain.problem);
  struct Entry {
    CompoundStream stream;
    uint8_t type = 0;
    uint32_t left = kNoEntry, right = kNoEntry, child = kNoEntry;
  };
  std::vector<Entry> entries;
  for (uint32_t sector : chain.links) {
    if (entries.size() >= kMaxEntries) {
      Warn("the directory has more than " + std::to_string(kMaxEntries) +
           " entries; the rest is not read");
      break;
    }
    const std::string_view bytes =
        m_bytes.substr(static_cast<size_t>((uint64_t(sector) + 1) << m_uSectorShift), sectorBytes);
    for (size_t at = 0; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
      const std::string_view raw = bytes.substr(at, kEntryBytes);
      Entry entry;
      uint16_t nameBytes = 0;
      ReadLittleEndian(raw, 0x40, &nameBytes);
      ReadLittleEndian(raw, 0x42, &entry.type);
      ReadLittleEndian(raw, 0x44, &entry.left);
      ReadLittleEndian(raw, 0x48, &entry.right);
      ReadLittleEndian(raw, 0x4C, &entry.child);
      ReadLittleEndian(raw, 0x74, &entry.stream.start);
      ReadLittleEndian(raw, 0x78, &entry.stream.size);
      // With 512-byte sectors only the low half of the size field counts; the high half may hold
      // leftovers that would make the size absurd.
      if (!m_bSize64) entry.stream.size &= 0xFFFFFFFFu;
      // The length counts the terminating NUL; at most 32 units fit.
      const size_t units = std::min<size_t>(nameBytes / 2, 32);
      // Stops before the terminating NUL: a length of 18 bytes gives 9 units, of which 8 are read.
      // Written as `i + 1 < units` because `units - 1` would wrap for a zero length.
      for (size_t i = 0; i + 1 < units; ++i) {
        uint16_t unit = 0;
        ReadLittleEndian(raw, 2 * i, &unit);
        entry.stream.name.push_back(static_cast<char16_t>(unit));
      }
      entries.push_back(std::move(entry));
    }
  }
  // Entry 0 supplies the mini stream and the top of the stream tree below, so nothing can go on
  // without it.
  if (entries.empty() || entries[0].type != kTypeRoot) {
    *error = "the directory has no root entry" +
             (chain.problem.empty() ? std::string() : " (" + chain.problem + ")");
    return false;
  }
  // The root entry's size is rounded up to whole sectors: 1000 bytes in 512-byte sectors ask for
  // (1000 + 511) >> 9 = 2 links.
  m_vMiniStreamSectors =
      Follow(m_vFat, entries[0].stream.start,
             (entries[0].stream.size + sectorBytes - 1) >> m_uSectorShift, present)
          .links;
  // Cut to the sectors really found, because Read derives its highest mini sector from this size
  // and then indexes `m_vMiniStreamSectors` without a test.
  m_uMiniStreamSize =
      std::min<uint64_t>(entries[0].stream.size, m_vMiniStreamSectors.size() * sectorBytes);
  // The root's children: the tree of siblings below its child, each entry visited once.
  std::vector<bool> seen(entries.size());
  std::vector<uint32_t> pending = {entries[0].child};
  while (!pending.empty()) {
    const uint32_t index = pending.back();
    pending.pop_back();
    // Drops kNoEntry as well, which is above any index, and sibling links that lead back. A single
    // visit also matters because the stream is moved out of its entry below.
    if (index >= entries.size() || seen[index]) continue;
    seen[index] = true;
    // Only siblings are queued; an entry's own `child` is not, so streams inside a nested storage
    // stay out of the list. The explicit stack lets a long one-sided tree pass without deep
    // recursion.
    pending.push_back(entries[index].left);
    pending.push_back(entries[index].right);
    if (entries[index].type == kTypeStream)
      m_vRootStreams.push_back(std::move(entries[index].stream));
  }
  return true;
}

void CompoundFile::ReadMiniFat() {
  if (m_uMiniFatStart == kEndOfChain || m_uMiniFatCount == 0) return;
  const uint64_t sectorBytes = uint64_t(1) << m_uSectorShift;
  // Here the header gives the length, so a chain that ends early is reported; the sectors before
  // the break are still used.
  const Chain chain =
      Follow(m_vFat, m_uMiniFatStart, m_uMiniFatCount, (m_bytes.size() - 1) >> m_uSectorShift);
  if (!chain.problem.empty()) Warn("the mini allocation table: " + chain.problem);
  for (uint32_t sector : chain.links) {
    AppendTableSector(
        m_bytes.substr(static_cast<size_t>((uint64_t(sector) + 1) << m_uSectorShift), sectorBytes),
        static_cast<size_t>(sectorBytes / 4), &m_vMiniFat);
  }
}

// The first match in walk order wins. The pointer stays valid as long as the file object, since
// the list does not change after Open.
const CompoundStream* CompoundFile::FindStream(std::u16string_view name) const {
  for (const CompoundStream& stream : m_vRootStreams) {
    if (SameName(stream.name, name)) return &stream;
  }
  return nullptr;
}

StreamBytes CompoundFile::Read(const CompoundStream& stream, uint64_t maxBytes) const {
  StreamBytes out;
  const uint64_t want = std::min(stream.size, maxBytes);
  if (want == 0) return out;
  // Decided on the declared size and not on `want`: a 10000-byte stream read with a cap of 100
  // still lies in regular sectors when the cutoff is 4096.
  const bool mini = stream.size < m_uMiniCutoff;
  const unsigned shift = mini ? m_uMiniShift : m_uSectorShift;
  const uint64_t unitBytes = uint64_t(1) << shift;
  const uint64_t present =
      mini ? (m_uMiniStreamSize + unitBytes - 1) >> shift : (m_bytes.size() - 1) >> shift;
  const Chain chain =
      Follow(mini ? m_vMiniFat : m_vFat, stream.start, (want + unitBytes - 1) >> shift, present);
  out.problem = chain.problem;
  out.bytes.reserve(static_cast<size_t>(std::min<uint64_t>(want, chain.links.size() * unitBytes)));
  for (uint32_t link : chain.links) {
    // The header takes the place before sector 0, hence the + 1: sector 2 of 512 bytes starts at
    // 1536.
    uint64_t offset = (uint64_t(link) + 1) << shift;
    if (mini) {
      // A mini sector lies in the mini stream, itself a chain of regular sectors.
      const uint64_t inStream = uint64_t(link) << shift;
      // Example with 64-byte mini sectors and 512-byte sectors: link 10 is byte 640 of the mini
      // stream, so byte 128 of its second sector; if that is sector 7, the offset is (7 + 1) * 512
      // + 128 = 4224.
      offset =
          ((uint64_t(m_vMiniStreamSectors[static_cast<size_t>(inStream >> m_uSectorShift)]) + 1)
           << m_uSectorShift) +
          (inStream & ((uint64_t(1) << m_uSectorShift) - 1));
    }
    const uint64_t needed = std::min(unitBytes, want - out.bytes.size());
    const uint64_t there =
        offset < m_bytes.size() ? std::min<uint64_t>(needed, m_bytes.size() - offset) : 0;
    if (there > 0)
      out.bytes.append(m_bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(there)));
    // A short last sector counts as damage only when the stream needs the absent bytes; padding
    // cut off behind its data goes unnoticed.
    if (there < needed) {
      out.problem = "the file ends inside sector " + std::to_string(link);
      break;
    }
  }
  return out;
}

}  // namespace vndlp::engine
