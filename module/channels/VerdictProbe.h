// VerdictProbe: one command's use of the verdict cache. A controller makes the probe from what
// the engine will read (its channel, process and file names, the content), asks it before the
// scan, and after a decision lets it keep a clean one.
//
// The key is made from the names and the content's digest (ContentDigest), so the content is
// digested once per command, on several threads when it is large, and the digest is lent to the
// released-files gate.
//
// A file's clean decision is also kept under a key for any channel: the file's name, length and
// digest, and, in place of the channel and process names, which of the policy's channel
// conditions accept them. The engine reads the channel and the process only through those
// conditions (a target applies or it does not), and every controller passes a file that was read
// in full and hit nothing; so a file found clean on one channel is clean on every channel the
// policy's targets treat alike (a copy, then a print), and is scanned again on one they treat
// apart.
//
// A file's bytes are those of the caller's descriptor. The file may be written
// while it is being scanned; its digest and its status (size, modification and change times) are
// taken again after the scan, and the decision is kept only when nothing changed: a clean verdict
// is never stored under bytes the engine may not have seen.
//
// A file that hit a rule gets its incident with the MD5 of the whole file: the probe lends it to
// the root file the engine read (the incident log takes CVnRootFile::extraText as that MD5 instead
// of reading the file again), kept from an earlier send of the same bytes (SendKeyMemo) or made
// from the mapping the digest was made of and kept when the file did not change since.
#ifndef CG_CHANNELS_VERDICTPROBE_H_
#define CG_CHANNELS_VERDICTPROBE_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Common/VnDLP.h"
#include "base/digest/ContentDigest.h"
#include "channels/VerdictCache.h"
#include "platform/CallerFile.h"

namespace cg {

class CPolicyEngine;

class VerdictProbe {
 public:
  // A probe that never answers and never keeps anything.
  VerdictProbe() = default;

  // Text content (an instant message, printed text). `controller` is the controller's channel
  // name; `channel` and `process` the names the engine is given.
  static VerdictProbe ForText(std::string_view controller, std::string_view channel,
                              std::string_view process, const void* bytes, size_t count);
  // A mail attachment held in memory, named `name` in the mail. Only its own decision is kept
  // under it: the engine decides each of a mail's parts (and what it extracts from it) on its
  // own, so an attachment clean in one mail is clean in the next one on the same channel.
  static VerdictProbe ForAttachment(std::string_view controller, std::string_view channel,
                                    std::string_view process, std::string_view name,
                                    const void* bytes, size_t count);
  // The first `size` bytes of a file opened for the caller, named `path` to the engine. A file
  // that is not open (or cannot be mapped) gives a probe that never answers.
  static VerdictProbe ForFile(std::string_view controller, std::string_view channel,
                              std::string_view process, std::string_view path,
                              const std::shared_ptr<platform::CallerFile>& file, uint32_t size);

  bool usable() const { return m_usable; }
  // The digest of the whole file the probe was made for; nullptr for text, for a probe that is
  // not usable, and for a file longer than the part the engine is given.
  const ContentDigest* WholeFile() const { return m_wholeFile ? &m_content : nullptr; }

  // The root file the engine reads for this file probe (the controller adds it to the scan). The
  // probe lends it the content digest when the root holds exactly the bytes digested, so that the
  // engine knows the document's kept text without digesting it again.
  void SetRootFile(vndlp::common::CVnRootFile* root);
  // After a scan whose output hit a rule: names the whole file's MD5 on the root file for the
  // incident (above). Nothing for text, for a probe that is not usable, covers a part of the file
  // only or has no root file, and for an output that hit nothing.
  void NameFileMd5(const vndlp::wrapper::CVnOutput& output) const;

  // True when the same content was found clean under `engine` before.
  bool KnownClean(const std::shared_ptr<CPolicyEngine>& engine) const;
  // Keeps a clean decision made under `engine` (the caller has checked that it was clean), unless
  // the file changed since the probe was made.
  void KeepClean(const std::shared_ptr<CPolicyEngine>& engine) const;

 private:
  // Bytes in memory, of `kind` ("text", "attachment") and named `name` in the key.
  static VerdictProbe ForBytes(std::string_view controller, std::string_view channel,
                               std::string_view process, std::string_view kind,
                               std::string_view name, const void* bytes, size_t count);
  // The key for any channel the policy's targets treat as this one (files only).
  bool AnyChannelKey(const std::shared_ptr<CPolicyEngine>& engine, VerdictKey* key) const;
  static bool Key(std::string_view controller, std::string_view channel, std::string_view process,
                  std::string_view kind, std::string_view name, uint64_t count,
                  const ContentDigest& content, VerdictKey* key);
  bool FileUnchanged() const;

  bool m_usable = false;
  bool m_wholeFile = false;
  VerdictKey m_key{};
  ContentDigest m_content{};
  // For a file: what the key was made from, to take it again after the scan.
  std::shared_ptr<platform::CallerFile> m_file;
  std::string m_channel, m_process, m_path;
  uint32_t m_size = 0;
  struct stat m_status {};
  vndlp::common::CVnRootFile* m_root = nullptr;
};

}  // namespace cg

#endif  // CG_CHANNELS_VERDICTPROBE_H_
