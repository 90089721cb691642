// Compound files (OLE2 structured storage): the container of Word 97-2003, Excel 97-2003 and
// PowerPoint 97-2003 documents. A small file system inside one file:
//   - a 512-byte header with the sector size (512 or 4096), the mini sector size (64), the start
//     of the directory and of the mini allocation table, and the first 109 entries of the
//     DIFAT, the list of sectors that hold the allocation table (FAT); further DIFAT entries sit
//     in DIFAT sectors chained by their last entry;
//   - the FAT: for each sector, the next sector of its chain (or end of chain, free, ...);
//   - the directory: 128-byte entries (UTF-16 name, type, start sector, size) in one chain; the
//     root entry's children form a tree of left and right siblings;
//   - streams of at least the cutoff (4096 bytes) are chains of sectors; smaller ones are chains
//     of 64-byte mini sectors (the mini FAT) inside the mini stream, the root entry's chain.
//
// The file is hostile input: every sector number, chain and size is checked against the bytes
// present. A chain visits each sector once at most (a loop is reported), a sector past the end of
// the bytes ends the chain, and a stream is never read past its declared size or the caller's
// cap. What could be read is handed on with the reason it is short.
//
// Threads: an open file is read by one thread (it keeps no caches; Read is const).
#ifndef VNDLP_ENGINE_EXTRACT_COMPOUNDFILE_H_
#define VNDLP_ENGINE_EXTRACT_COMPOUNDFILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vndlp::engine {

// True when `bytes` start with the compound file signature.
bool HasCompoundFileSignature(std::string_view bytes);

struct CompoundStream {
  std::u16string name;  // as the directory spells it
  uint32_t start = 0;   // first sector (or mini sector)
  uint64_t size = 0;    // declared size in bytes
};

struct StreamBytes {
  std::string bytes;    // what was read: the whole stream, or its first part
  std::string problem;  // why the chain ended before the stream did, or empty
};

class CompoundFile {
 public:
  // Reads the header, the allocation tables and the directory of `bytes`, which must outlive the
  // object. Answers nullptr with *error set when they cannot be read (no signature, a header out
  // of range, no root entry). Problems that leave the directory readable are kept in Warning().
  static std::unique_ptr<CompoundFile> Open(std::string_view bytes, std::string* error);

  // The stream `name` among the root storage's children (compared case-insensitively), or nullptr.
  const CompoundStream* FindStream(std::u16string_view name) const;

  // Reads at most `maxBytes` of `stream`. On a broken chain, the bytes read so far and the reason;
  // a stream cut at `maxBytes` has no problem (the caller compares with its declared size).
  StreamBytes Read(const CompoundStream& stream, uint64_t maxBytes) const;

  // A problem met while opening that left the file readable (a FAT sector past the end, a broken
  // directory chain), or empty.
  const std::string& Warning() const { return m_strWarning; }

 private:
  explicit CompoundFile(std::string_view bytes) : m_bytes(bytes) {}

  bool ReadHeader(std::string* error);
  void ReadFat();
  bool ReadDirectory(std::string* error);
  void ReadMiniFat();
  void Warn(const std::string& problem);

  std::string_view m_bytes;
  unsigned m_uSectorShift = 9;
  unsigned m_uMiniShift = 6;
  uint32_t m_uMiniCutoff = 4096;
  bool m_bSize64 = false;  // version 4: the whole 64-bit size counts
  uint32_t m_uFatCount = 0;
  uint32_t m_uDirectoryStart = 0;
  uint32_t m_uMiniFatStart = 0;
  uint32_t m_uMiniFatCount = 0;
  uint32_t m_uDifatStart = 0;
  uint32_t m_uDifatCount = 0;
  std::vector<uint32_t> m_vFat;
  std::vector<uint32_t> m_vMiniFat;
  std::vector<uint32_t> m_vMiniStreamSectors;  // the root entry's chain: where the mini stream lies
  uint64_t m_uMiniStreamSize = 0;
  std::vector<CompoundStream> m_vRootStreams;  // the root storage's streams
  std::string m_strWarning;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_COMPOUNDFILE_H_
