/*
 * Sends debug text to stderr or to the configured file, with UTF-16 converted to UTF-8 first. One
 * mutex keeps the texts of different threads apart. The file is opened and closed for each text.
 */
#include "platform/DebugOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/Config.h"
#include "platform/Conversion.h"
#include "platform/FdIo.h"
#include "platform/Locale.h"
#include "platform/Paths.h"

namespace cg::platform {
namespace {

std::mutex g_mutex;

}  // namespace

void OutputDebugText(std::string_view utf8) {
  if (utf8.empty()) return;
  const std::string& file = Config().debugOutputFile;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (file.empty()) {
    cg::platform::WriteAll(STDERR_FILENO, {utf8.data(), utf8.size()});
    return;
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The folder is created only after an open has failed, which spares the usual call that work.
  if (fd < 0 && MakeDirs(DirName(file))) {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) return;
  cg::platform::WriteAll(fd, {utf8.data(), utf8.size()});
  ::close(fd);
}

void OutputDebugText(std::u16string_view utf16) {
  std::string utf8;
  WideToMultiByte(CP_UTF8, utf16, &utf8);
  OutputDebugText(std::string_view(utf8));
}

}  // namespace cg::platform
