// The engine's use of the 7-Zip codec library (7z.so), for archives inside scanned content.
//
// The library is loaded once per process from the engine's own folder (dlpsdk/x86/7z.so next to
// libvndlp.so, a link to the system's library) or else from /usr/lib/p7zip/7z.so; its tables are
// those of the shared CodecLibrary for that library (CodecLibrary.h), which also refuses a library
// with another interface layout.
//
// An archive is opened from bytes in memory by format name (the engine knows the type from the
// content, through libmagic), with an optional password. Members are extracted one at a time into
// memory, never beyond the caller's byte cap: a member that would grow past it stops the
// extraction at the cap (the answer says so, and the bytes up to the cap are kept), which is what
// cuts off a decompression bomb however its headers describe it.
//
// Threads: the library object is shared and read-only after loading; an SevenZipArchive is used by
// one thread.
#ifndef VNDLP_ENGINE_ARCHIVE_SEVENZIPCODEC_H_
#define VNDLP_ENGINE_ARCHIVE_SEVENZIPCODEC_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/CodecLibrary.h"

namespace vndlp::engine {

using SevenZipFormat = sevenzip::FormatInfo;

struct SevenZipMember {
  std::string path;  // UTF-8
  uint64_t size = 0;
  uint64_t packSize = 0;  // 0 when the format does not say
  bool isDir = false;
  bool encrypted = false;
};

enum class ExtractStatus { kOk, kOverCap, kFailed, kWrongPasswordOrDamaged };

class SevenZipLibrary;

// One opened archive over bytes that the caller keeps alive.
class SevenZipArchive {
 public:
  ~SevenZipArchive();
  SevenZipArchive(const SevenZipArchive&) = delete;
  SevenZipArchive& operator=(const SevenZipArchive&) = delete;

  uint32_t Count() const { return static_cast<uint32_t>(m_vMembers.size()); }
  const SevenZipMember& Member(uint32_t index) const { return m_vMembers[index]; }
  // Extracts member `index` into *bytes, at most `cap` bytes. kOverCap: the member is longer, and
  // *bytes holds its first `cap` bytes.
  ExtractStatus Extract(uint32_t index, uint64_t cap, std::string* bytes);

  struct Impl;

 private:
  friend class SevenZipLibrary;
  SevenZipArchive() = default;
  std::unique_ptr<Impl> m_pImpl;
  std::vector<SevenZipMember> m_vMembers;
};

enum class OpenStatus { kOk, kNoLibrary, kNoFormat, kNeedPassword, kFailed };

class SevenZipLibrary {
 public:
  // The process's library; Loaded() is false when no usable 7z.so was found (logged once).
  static const SevenZipLibrary& Instance();

  bool Loaded() const { return m_pLibrary != nullptr; }
  // Every extension of every format, in format order (duplicates stay).
  std::vector<std::u16string> Extensions() const;
  const SevenZipFormat* FindFormat(std::string_view name) const;

  // Opens `bytes` as format `format`, with `password` (UTF-8; empty for none).
  OpenStatus Open(std::string_view bytes, const SevenZipFormat& format, const std::string& password,
                  std::unique_ptr<SevenZipArchive>* archive) const;

 private:
  SevenZipLibrary();
  std::shared_ptr<const sevenzip::CodecLibrary> m_pLibrary;
};

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_ARCHIVE_SEVENZIPCODEC_H_
