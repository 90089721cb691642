/*
 * Ties a piece of content to the clean-verdict cache: a probe digests the bytes, builds a key from
 * them and the scan's other inputs, and uses it to look up or keep a clean decision. For files it
 * also holds the opened file and its status from before hashing, so that a later step can tell
 * whether the bytes still match the digest. SetRootFile must come before NameFileMd5, which writes
 * to the root it was given. A probe that could not be built stays unusable, and then neither finds
 * nor keeps anything.
 */
#include "channels/VerdictProbe.h"

#include "channels/SendKeyMemo.h"
#include "policy/PolicyEngine.h"
#include "policy/ScanResultInspection.h"
#include "scaninput/ScanObjectSet.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

// The change time is compared as well because a program can set the modification time back after a
// write, while doing so moves the change time.
bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

bool VerdictProbe::Key(std::string_view controller, std::string_view channel,
                       std::string_view process, std::string_view kind, std::string_view name,
                       uint64_t count, const ContentDigest& content, VerdictKey* key) {
  uint8_t length[8];
  // Written least significant byte first whatever the host's byte order: 258 becomes 2, 1 and six
  // zeros.
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(count >> (8 * i));
  VerdictKeyBuilder builder;
  builder.Field(controller)
      .Field(channel)
      .Field(process)
      .Field(kind)
      .Field(name)
      .Bytes(length, sizeof(length))
      .Bytes(content.data(), content.size());
  return builder.Finish(key);
}

VerdictProbe VerdictProbe::ForBytes(std::string_view controller, std::string_view channel,
                                    std::string_view process, std::string_view kind,
                                    std::string_view name, const void* bytes, size_t count) {
  VerdictProbe probe;
  // Null bytes count as empty content, so the digest and the length in the key agree.
  if (bytes == nullptr) count = 0;
  probe.m_usable =
      DigestContent(bytes, count, &probe.m_content) &&
      Key(controller, channel, process, kind, name, count, probe.m_content, &probe.m_key);
  return probe;
}

VerdictProbe VerdictProbe::ForText(std::string_view controller, std::string_view channel,
                                   std::string_view process, const void* bytes, size_t count) {
  // The kind keeps a text apart from a nameless attachment with the same bytes.
  return ForBytes(controller, channel, process, "text", "", bytes, count);
}

VerdictProbe VerdictProbe::ForAttachment(std::string_view controller, std::string_view channel,
                                         std::string_view process, std::string_view name,
                                         const void* bytes, size_t count) {
  return ForBytes(controller, channel, process, "attachment", name, bytes, count);
}

VerdictProbe VerdictProbe::ForFile(std::string_view controller, std::string_view channel,
                                   std::string_view process, std::string_view path,
                                   const std::shared_ptr<platform::CallerFile>& file,
                                   uint32_t size) {
  VerdictProbe probe;
  // The status is taken before the bytes are hashed, so a write during the hashing shows up when
  // FileUnchanged compares.
  if (file == nullptr || !file->opened() || ::fstat(file->fd(), &probe.m_status) != 0) return probe;
  uint64_t mapped = 0;
  const uint8_t* bytes = file->Bytes(&mapped);
  // A null mapping is accepted for an empty file only; a mapping shorter than the size asked for
  // is refused next, as hashing would run past its end.
  if (bytes == nullptr && size > 0) return probe;
  if (mapped < size) return probe;
  probe.m_file = file;
  probe.m_channel = channel;
  probe.m_process = process;
  probe.m_path = path;
  probe.m_size = size;
  probe.m_usable =
      DigestContent(bytes, size, &probe.m_content) &&
      Key(controller, channel, process, "file", path, size, probe.m_content, &probe.m_key);
  // The size can be less than the file's, since SourceFileGate caps it to 32 bits. The digest then
  // covers only the start, and no whole-file MD5 may be derived from it.
  probe.m_wholeFile = probe.m_usable && uint64_t(size) == uint64_t(probe.m_status.st_size);
  return probe;
}

// Builds a key that replaces the channel and process by how the policy's channel conditions answer
// for them. With three conditions of which the first and third accept, the pattern is "yny", and
// the same path and bytes on another channel that also gives "yny" share the key. A policy without
// channel conditions gives an empty pattern, shared by all channels. False means that callers use
// the exact key alone.
bool VerdictProbe::AnyChannelKey(const std::shared_ptr<CPolicyEngine>& engine,
                                 VerdictKey* key) const {
  using vndlp::policyengine::CVnChannelCondition;
  using vndlp::policyengine::VnVariableKind;
  if (m_file == nullptr || engine == nullptr || engine->Builder() == nullptr) return false;
  // The names as the engine's channel property holds them (CScanObjectSet::AddChannel).
  const std::string process = m_process.empty() ? std::string() : ProcessFileName(m_process);
  // One letter per channel condition of the policy tree, in the tree's order.
  std::string accepted;
  for (const auto& node : engine->Builder()->GetPolicyTree().GetNodeList()) {
    if (node.m_value == nullptr || node.m_value->GetVariableKind() != VnVariableKind::kChannel) {
      continue;
    }
    const auto* condition = dynamic_cast<const CVnChannelCondition*>(node.m_value);
    if (condition == nullptr) return false;  // a condition this code cannot read: no such key
    accepted.push_back(condition->Accepts(m_channel, process) ? 'y' : 'n');
  }
  // The fixed text stands where other keys have the controller, which keeps these keys apart from
  // the per-channel ones.
  return Key("a file on any channel", "", "", accepted, m_path, m_size, m_content, key);
}

bool VerdictProbe::KnownClean(const std::shared_ptr<CPolicyEngine>& engine) const {
  if (!m_usable) return false;
  VerdictKey anyChannel{};
  const bool both = AnyChannelKey(engine, &anyChannel);
  return VerdictCache::Instance().IsKnownClean(engine, m_key, both ? &anyChannel : nullptr);
}

bool VerdictProbe::FileUnchanged() const {
  // Probes made from bytes in memory have no file to compare and count as unchanged.
  if (m_file == nullptr) return true;
  struct stat now {};
  if (::fstat(m_file->fd(), &now) != 0 || !SameStatus(now, m_status)) return false;
  uint64_t mapped = 0;
  const uint8_t* bytes = m_file->Bytes(&mapped);
  if ((bytes == nullptr && m_size > 0) || mapped < m_size) return false;
  // Equal status does not prove equal bytes, as timestamps are coarse and writes through a mapping
  // may update them late; so the content is hashed again, after the cheap check has passed.
  ContentDigest again{};
  return DigestContent(bytes, m_size, &again) && again == m_content;
}

void VerdictProbe::SetRootFile(vndlp::common::CVnRootFile* root) {
  // Only the pointer is kept, even when no digest is attached below, so the root must outlive the
  // call to NameFileMd5.
  m_root = root;
  if (root == nullptr || !m_usable || m_file == nullptr) return;
  uint64_t mapped = 0;
  const uint8_t* bytes = m_file->Bytes(&mapped);
  // The same bytes the digest was made of: the mapping of the caller's descriptor, as long.
  if (root->data == nullptr || root->data != bytes || root->size != m_size) return;
  root->contentDigest.assign(reinterpret_cast<const char*>(m_content.data()), m_content.size());
}

void VerdictProbe::NameFileMd5(const vndlp::wrapper::CVnOutput& output) const {
  // An MD5 already on the root is left alone, and a partly covered file gets none here.
  if (!m_usable || !m_wholeFile || m_root == nullptr || !m_root->extraText.empty()) return;
  const _ScanResultPair pair{&output, nullptr};
  if (IsHit(pair, false) != kHit) return;  // no incident names the file
  std::string md5;
  if (SendKeyMemo::Instance().FindFileMd5(m_content, &md5)) {
    m_root->extraText = md5;
    return;
  }
  uint64_t mapped = 0;
  const uint8_t* bytes = m_file->Bytes(&mapped);
  if ((bytes == nullptr && m_size > 0) || mapped < m_size) return;  // the log reads the file
  md5 = Md5OfBuffer(bytes, m_size);
  // Kept only when it is the MD5 of the bytes the digest names.
  if (FileUnchanged()) SendKeyMemo::Instance().RememberFileMd5(m_content, md5);
  m_root->extraText = md5;
}

void VerdictProbe::KeepClean(const std::shared_ptr<CPolicyEngine>& engine) const {
  // The file may have been written to during the scan. The decision could then be about other
  // bytes than the key names, so it is not kept.
  if (!m_usable || !FileUnchanged()) return;
  VerdictKey anyChannel{};
  const bool both = AnyChannelKey(engine, &anyChannel);
  VerdictCache::Instance().RememberClean(engine, m_key, both ? &anyChannel : nullptr);
}

}  // namespace cg
