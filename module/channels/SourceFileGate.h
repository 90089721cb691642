// The first steps of a controller for a file a hook names, before anything reads it: the file is
// opened once with the caller's rights, refused when the caller could not read it (or it is no
// regular file, or it is missing), and let through unscanned when it is big. Everything after reads
// the opened file, never the path again.
//
// Threads: any; a gate keeps nothing of a command.
#ifndef CG_CHANNELS_SOURCEFILEGATE_H_
#define CG_CHANNELS_SOURCEFILEGATE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/CallerFile.h"
#include "request/RequestRecord.h"
#include "scaninput/ScanObjectSet.h"

namespace cg {

// The narrow path the engine and the file system are given for a request's UTF-8 path: in the
// process's code page, or in code page 936 on English (United States) systems, where the
// code-page hook makes 936 the narrow code page.
std::string PrepareSourcePath(const std::string& utf8Path);

// What the first steps for a file a hook names decided.
enum class SourceFileStep {
  kScan,   // go on: the file may be read for the caller and is not big
  kBlock,  // the caller could not read the file itself
  kPass,   // a big file, which passes unscanned
};

class SourceFileGate {
 public:
  // `channelName` is the controller's channel name, read at each step for the log lines (the
  // controller sets it after the gate is made).
  explicit SourceFileGate(const std::string& channelName) : m_channelName(channelName) {}

  // The file's narrow path (*path, for names in logs and incidents), the file opened once with
  // the caller's rights (*file; reached with the request's own UTF-8 bytes), its size (*size) and
  // the big-file test, whose release report goes out as the settings ask. A file the caller may
  // not read, one that does not exist, one that is not a regular file (a FIFO, device, socket,
  // folder) or one that cannot be opened or mapped for any other reason is refused with a log
  // line: kBlock. kScan always comes with the opened file.
  SourceFileStep Check(const std::string& utf8Source, const RequestMap& request, std::string* path,
                       uint32_t* size, std::shared_ptr<platform::CallerFile>* file) const;

  // The root file to scan for a file Check let through (always one it opened): the engine reads
  // the mapping of the caller's descriptor (kept alive by `objects`). Without a file the engine is
  // given the path, read with the host's rights: only for a path no caller named.
  static vndlp::common::CVnRootFile& AddSourceFile(
      CScanObjectSet& objects, const std::string& path, uint32_t size,
      const std::shared_ptr<platform::CallerFile>& file);

  // Whether the process the command runs for may itself read the file at `narrowPath` (the host
  // reads it with its own rights). Logs the refusal at level 35 when not.
  bool CallerMayRead(const std::string& narrowPath) const;

 private:
  const std::string& m_channelName;
};

}  // namespace cg

#endif  // CG_CHANNELS_SOURCEFILEGATE_H_
