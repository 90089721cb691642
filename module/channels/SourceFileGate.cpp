#include "channels/SourceFileGate.h"

#include <algorithm>
#include <cstring>

#include "channels/BigContent.h"
#include "channels/ChannelLog.h"
#include "incident/Reporting.h"
#include "platform/CallerIdentity.h"
#include "platform/Conversion.h"
#include "platform/Locale.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {

std::string PrepareSourcePath(const std::string& utf8Path) {
  std::u16string wide = Utf8ToUtf16(utf8Path);
  if (platform::GetSystemDefaultLangID() == 1033) return Utf16ToCp936(wide);
  return Utf16ToMultiByte(wide, platform::CP_THREAD_ACP);
}

SourceFileStep SourceFileGate::Check(const std::string& utf8Source, const RequestMap& request,
                                     std::string* path, uint32_t* size,
                                     std::shared_ptr<platform::CallerFile>* file) const {
  *path = PrepareSourcePath(utf8Source);
  // Opened once, as the caller: a file the calling process could not read itself is not read for
  // it either, and a link swapped after this step changes nothing.
  *file = platform::CallerFile::Open(utf8Source);
  const platform::CallerFile& opened = **file;
  if (opened.status() == platform::CallerFileStatus::kDenied) {
    LogChannelLine(m_channelName, kLogFailure,
                   "] the caller may not read " + utf8Source + ", not scanned.");
    return SourceFileStep::kBlock;
  }
  if (opened.status() == platform::CallerFileStatus::kNotRegular) {
    LogChannelLine(
        m_channelName, kLogFailure,
        "] " + utf8Source + " is " + opened.TypeText() + ", not a regular file: not scanned.");
    return SourceFileStep::kBlock;
  }
  if (opened.status() == platform::CallerFileStatus::kMissing) {
    // Nothing is read by path later: a file that appeared after this open (a link to another
    // account's file, say) could otherwise be read with the host's rights.
    LogChannelLine(m_channelName, kLogFailure, "] " + utf8Source + " does not exist, not scanned.");
    return SourceFileStep::kBlock;
  }
  if (!opened.opened()) {
    // Whatever kept it from opening: the engine is never handed the path to read with the
    // host's own rights.
    LogChannelLine(m_channelName, kLogFailure,
                   "] " + utf8Source + " cannot be opened (" + std::strerror(opened.error()) +
                       "), not scanned.");
    return SourceFileStep::kBlock;
  }
  uint64_t mappedSize = 0;
  if (opened.size() > 0 && (*file)->Bytes(&mappedSize) == nullptr) {
    LogChannelLine(m_channelName, kLogFailure, "] " + utf8Source + " cannot be read, not scanned.");
    return SourceFileStep::kBlock;
  }
  bool report = false;
  if (IsBigContentSize(opened.size(), &report)) {
    if (report) ReportBigFileRelease(request, {_LogFileEntry{*path, nullptr, 0}});
    LogLine(kLogRoutine, std::string_view("[dlp][channelguard][fileacess] it is a big file,pass."));
    return SourceFileStep::kPass;
  }
  // The engine's sizes are 32-bit; a larger file is read up to its limits and noted as such.
  *size = uint32_t(std::min<uint64_t>(opened.size(), vndlp::common::kSizeUnknown - 1));
  return SourceFileStep::kScan;
}

vndlp::common::CVnRootFile& SourceFileGate::AddSourceFile(
    CScanObjectSet& objects, const std::string& path, uint32_t size,
    const std::shared_ptr<platform::CallerFile>& file) {
  if (file == nullptr) return objects.AddRootFile(path, size);
  static const uint8_t kEmpty = 0;
  uint64_t mapped = 0;
  const uint8_t* bytes = file->Bytes(&mapped);
  objects.KeepAlive(file);
  return objects.AddRootImage(path, bytes != nullptr ? bytes : &kEmpty,
                              bytes != nullptr ? size : 0);
}

bool SourceFileGate::CallerMayRead(const std::string& narrowPath) const {
  if (platform::CallerMayRead(platform::NarrowPathToUtf8(narrowPath))) return true;
  LogChannelLine(
      m_channelName, kLogFailure,
      "] the caller may not read " + platform::NarrowPathToUtf8(narrowPath) + ", not scanned.");
  return false;
}

}  // namespace cg
