#include "channels/VerdictProbe.h"

namespace cg {
namespace {

bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

bool VerdictProbe::Digest(std::string_view controller, std::string_view channel,
                          std::string_view process, std::string_view kind, std::string_view name,
                          const void* bytes, size_t count, VerdictKey* key) {
  VerdictKeyBuilder builder;
  builder.Field(controller)
      .Field(channel)
      .Field(process)
      .Field(kind)
      .Field(name)
      .Bytes(bytes, count);
  return builder.Finish(key);
}

VerdictProbe VerdictProbe::ForText(std::string_view controller, std::string_view channel,
                                   std::string_view process, const void* bytes, size_t count) {
  VerdictProbe probe;
  static const uint8_t kEmpty = 0;
  probe.m_usable =
      Digest(controller, channel, process, "text", "", bytes != nullptr ? bytes : &kEmpty,
             bytes != nullptr ? count : 0, &probe.m_key);
  return probe;
}

VerdictProbe VerdictProbe::ForFile(std::string_view controller, std::string_view channel,
                                   std::string_view process, std::string_view path,
                                   const std::shared_ptr<platform::CallerFile>& file,
                                   uint32_t size) {
  VerdictProbe probe;
  if (file == nullptr || !file->opened() || ::fstat(file->fd(), &probe.m_status) != 0) return probe;
  static const uint8_t kEmpty = 0;
  uint64_t mapped = 0;
  const uint8_t* bytes = file->Bytes(&mapped);
  if (bytes == nullptr && size > 0) return probe;
  if (mapped < size) return probe;
  probe.m_file = file;
  probe.m_controller = controller;
  probe.m_channel = channel;
  probe.m_process = process;
  probe.m_path = path;
  probe.m_size = size;
  probe.m_usable = Digest(controller, channel, process, "file", path,
                          bytes != nullptr ? bytes : &kEmpty, size, &probe.m_key);
  return probe;
}

bool VerdictProbe::KnownClean(const std::shared_ptr<CPolicyEngine>& engine) const {
  return m_usable && VerdictCache::Instance().IsKnownClean(engine, m_key);
}

bool VerdictProbe::FileUnchanged() const {
  if (m_file == nullptr) return true;
  struct stat now {};
  if (::fstat(m_file->fd(), &now) != 0 || !SameStatus(now, m_status)) return false;
  static const uint8_t kEmpty = 0;
  uint64_t mapped = 0;
  const uint8_t* bytes = m_file->Bytes(&mapped);
  if ((bytes == nullptr && m_size > 0) || mapped < m_size) return false;
  VerdictKey again{};
  return Digest(m_controller, m_channel, m_process, "file", m_path,
                bytes != nullptr ? bytes : &kEmpty, m_size, &again) &&
         again == m_key;
}

void VerdictProbe::KeepClean(const std::shared_ptr<CPolicyEngine>& engine) const {
  if (!m_usable || !FileUnchanged()) return;
  VerdictCache::Instance().RememberClean(engine, m_key);
}

}  // namespace cg
