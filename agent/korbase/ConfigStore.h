// The parsed agent configuration file, shared by every section object and the change-event
// source.
//
// Readers always see the file's latest content: each read compares the file's identity and times
// (device, inode, size, modification and change time) with those of the snapshot in hand and
// parses the file again when they differ. A missing file reads as empty. A file that cannot be
// read or is larger than kMaxConfigFile keeps the previous snapshot (and is reported once in
// KORBase.log). Snapshots are immutable and handed out by shared reference; all calls are
// thread-safe.
#ifndef KORBASE_CONFIGSTORE_H_
#define KORBASE_CONFIGSTORE_H_

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "IniFile.h"

namespace korbase {

inline constexpr size_t kMaxConfigFile = 1024 * 1024;

using ConfigSnapshot = std::shared_ptr<const IniSections>;

class CConfigStore {
 public:
  explicit CConfigStore(std::string path);

  const std::string& Path() const { return m_path; }
  // The current content (parsing the file again when it changed).
  ConfigSnapshot Current();
  // Parses the file again whatever its times say (after a change notification: two writes within
  // one tick of the file system's clock leave the times equal).
  ConfigSnapshot Reload();
  // The value of `key` in `section`, if present.
  std::optional<std::string> Value(std::string_view section, std::string_view key);

 private:
  struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  ConfigSnapshot RefreshLocked(bool force);

  const std::string m_path;
  std::mutex m_mutex;
  ConfigSnapshot m_snapshot;
  Stamp m_stamp;
  bool m_loaded = false;
};

}  // namespace korbase

#endif  // KORBASE_CONFIGSTORE_H_
