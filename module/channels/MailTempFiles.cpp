#include "channels/MailTempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <vector>

#include "platform/Conversion.h"
#include "platform/Paths.h"
#include "platform/PendingDelete.h"
#include "support/Log.h"
#include "support/TempFileWriter.h"

namespace cg {
namespace {

constexpr const char* kOutlookDebugName = "OutlookDebug";
constexpr size_t kMaxDepth = 64;

// A folder descriptor opened without following a link; closed with the object.
class FolderFd {
 public:
  FolderFd(int parent, const std::string& name)
      : m_fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~FolderFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd;
};

bool IsComponent(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos;
}

}  // namespace

std::string OutlookDebugFolder() {
  return platform::JoinPath(TempFileWriter::TempFolder(), kOutlookDebugName);
}

void RemoveScanTempFiles(const vndlp::wrapper::CVnInput& input,
                         const std::list<std::string>& keep) {
  const std::string temp = TempFileWriter::TempFolder();
  const std::string prefix = temp + platform::kPathSeparator;
  FolderFd tempFd(AT_FDCWD, temp);
  if (!tempFd.ok()) return;
  for (const vndlp::common::CVnBase* object : input.GetObjects()) {
    if (object == nullptr || object->kind != vndlp::common::kKindRootFile) continue;
    const auto* file = dynamic_cast<const vndlp::common::CVnEmbedFile*>(object);
    if (file == nullptr || file->path.empty()) continue;
    if (std::find(keep.begin(), keep.end(), file->path) != keep.end()) continue;
    // Only what TempFileWriter makes: "<dlptemp>/st…/NAME".
    const std::string path = platform::NarrowPathToUtf8(file->path);
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = path.substr(prefix.size());
    const size_t cut = rest.find('/');
    if (cut == std::string::npos) continue;
    const std::string folder = rest.substr(0, cut);
    const std::string name = rest.substr(cut + 1);
    if (!IsComponent(folder) || !IsComponent(name) || folder.compare(0, 2, "st") != 0) continue;

    FolderFd folderFd(tempFd.get(), folder);
    if (!folderFd.ok()) continue;
    if (::unlinkat(folderFd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      platform::DeleteAtRestart(path);
      platform::DeleteAtRestart(platform::JoinPath(temp, folder));
      continue;
    }
    ::unlinkat(tempFd.get(), folder.c_str(), AT_REMOVEDIR);  // only when empty
  }
}

namespace {

// The components of `path` below `folder` + "/", or nothing when it is not below it or a component
// is empty, "." or "..".
bool ComponentsBelow(const std::string& folder, const std::string& path,
                     std::vector<std::string>* parts) {
  parts->clear();
  const std::string prefix = folder + platform::kPathSeparator;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  size_t start = prefix.size();
  while (start <= path.size()) {
    size_t end = path.find(platform::kPathSeparator, start);
    if (end == std::string::npos) end = path.size();
    parts->push_back(path.substr(start, end - start));
    if (!IsComponent(parts->back()) || parts->size() > kMaxDepth) return false;
    start = end + 1;
  }
  return !parts->empty();
}

// Deletes the file `parts` below the folder `debugFd`, then the folders on its way while empty
// (OutlookDebug itself is the caller's). True when the file is gone.
bool DeleteBelow(int debugFd, const std::vector<std::string>& parts) {
  std::vector<std::unique_ptr<FolderFd>> folders;
  int parent = debugFd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    folders.push_back(std::make_unique<FolderFd>(parent, parts[i]));
    if (!folders.back()->ok()) return errno == ENOENT;
    parent = folders.back()->get();
  }
  if (::unlinkat(parent, parts.back().c_str(), 0) != 0 && errno != ENOENT) return false;
  for (size_t i = folders.size(); i-- > 0;) {
    const int above = i == 0 ? debugFd : folders[i - 1]->get();
    if (::unlinkat(above, parts[i].c_str(), AT_REMOVEDIR) != 0) break;  // not empty: stop
  }
  return true;
}

}  // namespace

bool DeleteOutlookDebugDir(const std::vector<std::string>& mailFiles) {
  const std::string temp = TempFileWriter::TempFolder();
  const std::string path = OutlookDebugFolder();
  bool gone = true;
  {
    FolderFd tempFd(AT_FDCWD, temp);
    if (!tempFd.ok()) {
      gone = errno == ENOENT;  // no dlptemp: nothing of the mail is there
    } else if (FolderFd debugFd(tempFd.get(), kOutlookDebugName); debugFd.ok()) {
      std::vector<std::string> parts;
      for (const std::string& file : mailFiles) {
        if (!ComponentsBelow(path, file, &parts)) continue;
        gone = DeleteBelow(debugFd.get(), parts) && gone;
      }
      ::unlinkat(tempFd.get(), kOutlookDebugName, AT_REMOVEDIR);  // only when empty
    } else {
      gone = errno == ENOENT;  // no folder: nothing of the mail is there
    }
  }
  if (gone) {
    LogLine(kLogRoutine, "[dlp][channelguard][outlook] delete dir successful!! " + path);
  } else {
    LogLine(kLogRoutine, std::string_view("[dlp][channelguard][outlook]  delete dir failed! "));
  }
  return gone;
}

}  // namespace cg
