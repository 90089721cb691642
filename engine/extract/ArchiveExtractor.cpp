/*
 * Unpacks the file members of an in-memory archive through the codec library and hands them to the
 * sink. Accepts requires a known content type and a loaded library; Extract then picks the codec
 * format, opens the archive and walks its members in order. Ahead of each extraction come checks
 * on member count, time and unpacking room, then a byte cap taken from the tightest limit.
 * Whatever stays unread is reported to the sink as a Note or as Incomplete.
 */
#include "engine/extract/ArchiveExtractor.h"

#include <algorithm>

#include "engine/archive/SevenZipCodec.h"

namespace vndlp::engine {
namespace {

// Without a floor, tiny members would get tiny caps: at a ratio of 100, one packed into 200 bytes
// would stop at 20,000 bytes instead of 1,048,576.
constexpr uint64_t kRatioFloorBytes = 1u << 20;

struct MimeFormat {
  std::string_view mime;
  std::string_view format;
};

// Content types (as libmagic names them) of the archives the engine opens, and the codec
// library's format for each. Zip-based documents (docx, odt, ...) have types of their own and are
// not in this list.
constexpr MimeFormat kFormats[] = {
    {"application/zip", "zip"},
    {"application/x-7z-compressed", "7z"},
    {"application/x-rar", "Rar"},
    {"application/vnd.rar", "Rar"},
    {"application/x-tar", "tar"},
    {"application/gzip", "gzip"},
    {"application/x-gzip", "gzip"},
    {"application/x-bzip2", "bzip2"},
    {"application/x-xz", "xz"},
    {"application/x-lzma", "lzma"},
    {"application/zstd", "zstd"},
    {"application/x-zstd", "zstd"},
    {"application/vnd.ms-cab-compressed", "Cab"},
    {"application/x-cpio", "Cpio"},
    {"application/x-arj", "Arj"},
    {"application/x-lzh-compressed", "Lzh"},
    {"application/x-iso9660-image", "Iso"},
};

// A member without a path still needs a name for the messages and the sink, so its index stands
// in, as in "member 0".
std::string MemberName(const std::string& path, uint32_t index) {
  return path.empty() ? "member " + std::to_string(index) : path;
}

}  // namespace

// The match is exact and case-sensitive. Accepts takes the empty result to mean that the type is
// not an archive.
std::string ArchiveFormatForMime(std::string_view mime) {
  for (const MimeFormat& entry : kFormats) {
    if (entry.mime == mime) return std::string(entry.format);
  }
  return {};
}

bool ArchiveExtractor::Accepts(const FileFacts& facts) const {
  return !facts.bytes.empty() && !ArchiveFormatForMime(facts.mimeType).empty() &&
         SevenZipLibrary::Instance().Loaded();
}

bool ArchiveExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                               ExtractSink& sink) const {
  const SevenZipLibrary& library = SevenZipLibrary::Instance();
  std::string formatName = ArchiveFormatForMime(facts.mimeType);
  // The content type does not tell the RAR versions apart, so the signature decides. The explicit
  // length of 8 keeps the final zero byte in the comparison, where a plain C string would end
  // before it.
  if (formatName == "Rar" &&
      facts.bytes.substr(0, 8) == std::string_view("Rar!\x1A\x07\x01\x00", 8)) {
    formatName = "Rar5";  // version 5 has a format of its own in the library
  }
  const SevenZipFormat* format = library.FindFormat(formatName);
  const std::string name(facts.name);
  if (format == nullptr) {
    sink.Note("archive \"" + name + "\": the codec library has no format " + formatName);
    return false;
  }
  std::unique_ptr<SevenZipArchive> archive;
  const OpenStatus opened =
      library.Open(facts.bytes, *format, std::string(facts.password), &archive);
  if (opened == OpenStatus::kNeedPassword) {
    // Nothing inside can be read: the archive is decided on its type and size alone.
    sink.Incomplete("archive \"" + name + "\": its member list is encrypted" +
                    (facts.password.empty() ? " and no password was given"
                                            : " and the password does not open it") +
                    "; its members are not scanned");
    return false;
  }
  if (opened != OpenStatus::kOk) {
    sink.Note("archive \"" + name + "\": cannot be opened as " + formatName + "; scanned as it is");
    return false;
  }

  uint64_t extracted = 0;
  uint32_t files = 0;
  for (uint32_t i = 0; i < archive->Count(); ++i) {
    const SevenZipMember& member = archive->Member(i);
    if (member.isDir) continue;
    const std::string memberName = MemberName(member.path, i);
    if (files >= limits.maxArchiveMembers) {
      sink.Incomplete("archive \"" + name + "\": member limit " +
                      std::to_string(limits.maxArchiveMembers) +
                      " reached, further members are not extracted");
      break;
    }
    if (sink.TimeUp()) {
      sink.Incomplete("archive \"" + name + "\": the time for extracting ran out before member \"" +
                      memberName + "\"; further members are not extracted");
      break;
    }
    if (sink.UnpackRoom() == 0) {
      sink.UnpackRoomSpent(
          "archive \"" + name + "\": what its file may unpack in all (" +
          std::to_string(limits.maxRatio) +
          " times its size) is spent; further members of it and of the archives around it are not extracted");
      break;
    }
    // Counted before the attempt, so encrypted and unreadable members use up the member limit too;
    // folders do not.
    ++files;
    if (member.encrypted && facts.password.empty()) {
      sink.Note("archive \"" + name + "\": member \"" + memberName +
                "\" is encrypted and no password was given");
      continue;
    }
    // The guard matters because the values are unsigned: a plain subtraction would wrap to a huge
    // allowance once more was extracted than remains.
    const uint64_t remaining =
        sink.RemainingBytes() > extracted ? sink.RemainingBytes() - extracted : 0;
    // capName follows whichever limit sets the cap, both for the message and for the decision to
    // stop below. With a file limit of 100 and 40 bytes remaining, the cap is 40 and its name
    // "total"; on a tie the file limit is named.
    uint64_t cap = std::min(limits.maxFileBytes, remaining);
    const char* capName = cap == limits.maxFileBytes ? "file" : "total";
    // A packed size of zero gives no basis for a ratio, so only the other caps apply to such a
    // member.
    if (member.packSize > 0) {
      const uint64_t ratioCap = std::max(member.packSize * limits.maxRatio, kRatioFloorBytes);
      if (ratioCap < cap) {
        cap = ratioCap;
        capName = "ratio";
      }
    }
    if (sink.UnpackRoom() < cap) {
      cap = sink.UnpackRoom();
      capName = "nested ratio";
    }
    std::string bytes;
    const ExtractStatus status = archive->Extract(i, cap, &bytes);
    if (status == ExtractStatus::kOverCap) {
      // Decided on what was unpacked up to the limit: its first bytes are scanned.
      sink.Incomplete("archive \"" + name + "\": member \"" + memberName + "\" unpacks past the " +
                      capName + " limit (" + std::to_string(cap) + " bytes); only its first " +
                      std::to_string(bytes.size()) + " bytes are scanned");
      // The size is tallied before the move, after which the content of `bytes` is unspecified.
      extracted += bytes.size();
      sink.Unpacked(bytes.size());
      sink.AddFile(memberName, std::move(bytes));
      // The string_view compares text rather than pointers. A spent total leaves nothing for later
      // members, while a file or ratio cap concerns this member alone and the walk goes on.
      if (std::string_view(capName) == "total") break;
      continue;
    }
    if (status != ExtractStatus::kOk) {
      if (member.encrypted) {
        // The password given for the archive does not read this member: it stays unread.
        sink.Incomplete("archive \"" + name + "\": member \"" + memberName +
                        "\" does not open with the given password; skipped");
      } else {
        sink.Note("archive \"" + name + "\": member \"" + memberName +
                  "\" cannot be extracted; skipped");
      }
      continue;
    }
    extracted += bytes.size();
    sink.Unpacked(bytes.size());
    sink.AddFile(memberName, std::move(bytes));
  }
  // True means that the archive was opened, even when a limit ended the walk early or no member
  // could be read.
  return true;
}

}  // namespace vndlp::engine
