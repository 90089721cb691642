#include "host/Leftovers.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Config.h"
#include "platform/Paths.h"
#include "support/Log.h"
#include "support/TempFileWriter.h"

namespace cg::host {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the entry (not followed when it is a link) was last changed before `before`.
bool OlderThan(const fs::path& path, std::time_t before) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_mtime < before;
}

// Removes `path` (a folder with what it holds), counting what went. Links are removed, never
// followed.
void RemoveCounted(const fs::path& path, LeftoverCount* count) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return;
  if (fs::is_directory(status)) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      RemoveCounted(it->path(), count);
    }
  } else if (fs::is_regular_file(status)) {
    const uintmax_t size = fs::file_size(path, ec);
    if (!ec) count->bytes += size;
  }
  if (fs::remove(path, ec)) ++count->entries;
}

// Removes the entries of `folder` that `isLeftover` names and that are older than `before`.
template <typename Test>
void RemoveIn(const std::string& folder, std::time_t before, Test isLeftover,
              LeftoverCount* count) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isLeftover(name) && OlderThan(it->path(), before)) found.push_back(it->path());
  }
  for (const fs::path& path : found) RemoveCounted(path, count);
}

}  // namespace

LeftoverCount RemoveLeftoversOfEarlierRun(std::time_t before) {
  LeftoverCount count;
  // The module's scratch folders ("st" + six characters of mkdtemp); the hook's OutlookDebug
  // folder and anything else in dlptemp are not the module's.
  RemoveIn(
      TempFileWriter::TempFolder(), before,
      [](const std::string& name) { return name.size() == 8 && name.compare(0, 2, "st") == 0; },
      &count);
  // The password test's scratch files of earlier versions, then the folder when it is empty.
  const std::string extract = platform::JoinPath(platform::UserAppDataFolder(), "dlpExtract");
  RemoveIn(
      extract, before, [](const std::string& name) { return EndsWith(name, "_des.zz"); }, &count);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(extract, ec)) && fs::is_empty(extract, ec) &&
      fs::remove(extract, ec)) {
    ++count.entries;
  }
  // The incident spool's entries that a writer had not finished (".ID.json.tmp", "ID.d.tmp").
  RemoveIn(
      platform::JoinPath(platform::Config().stateDir, "spool/incidents"), before,
      [](const std::string& name) { return EndsWith(name, ".tmp"); }, &count);
  if (count.entries > 0) {
    LogLine(kLogRoutine, "[dlp][channelguard] removed " + std::to_string(count.entries) +
                             " leftovers of an earlier run (" + std::to_string(count.bytes) +
                             " bytes).");
  }
  return count;
}

}  // namespace cg::host
