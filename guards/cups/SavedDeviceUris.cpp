/*
 * Keeps one small file per queue with the queue's full device URI. Save writes a temporary file
 * and renames it into place, Find reads the file back and checks it against the URI the queue
 * shows now, and Forget deletes it. Each of them first asks UsableName, because the queue's name
 * becomes a file name inside the folder.
 */
#include "guards/cups/SavedDeviceUris.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "guards/cups/DeviceUri.h"
#include "platform/Paths.h"

namespace cg::cups_guard {
namespace {

bool UsableName(const std::string& queue) {
  return !queue.empty() && queue != "." && queue != ".." && queue.find('/') == std::string::npos;
}

}  // namespace

Status SavedDeviceUris::Save(const std::string& queue, const std::string& realUri) const {
  if (!UsableName(queue))
    return Status::InvalidArgument("the queue name '" + queue + "' cannot name a file");
  // MakeDirs may find a folder that exists already, so chmod sets its mode in either case.
  if (!cg::platform::MakeDirs(folder_, 0700) || ::chmod(folder_.c_str(), 0700) != 0) {
    return Status::IoError("cannot make " + folder_ + ": " + std::strerror(errno));
  }
  const std::string path = cg::platform::JoinPath(folder_, queue);
  const std::string temp = path + ".new";
  ::unlink(temp.c_str());
  // O_EXCL insists on a fresh file, which is why a leftover of an earlier run is unlinked first.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::IoError("cannot write " + temp + ": " + std::strerror(errno));
  // A short write counts as a failure, so half a URI is not renamed into place.
  const bool written =
      ::write(fd, realUri.data(), realUri.size()) == static_cast<ssize_t>(realUri.size());
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    Status failed = Status::IoError("cannot write " + path + ": " + std::strerror(errno));
    ::unlink(temp.c_str());
    return failed;
  }
  return Status::Ok();
}

std::optional<std::string> SavedDeviceUris::Find(const std::string& queue,
                                                 const std::string& shownUri) const {
  if (!UsableName(queue)) return std::nullopt;
  const int fd =
      ::open(cg::platform::JoinPath(folder_, queue).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string uri(8192, '\0');
  const ssize_t n = ::read(fd, uri.data(), uri.size());
  ::close(fd);
  // A full buffer may mean that the file goes on, so 8191 bytes is the longest URI given back.
  if (n <= 0 || static_cast<size_t>(n) == uri.size()) return std::nullopt;
  uri.resize(static_cast<size_t>(n));
  if (UriWithoutCredentials(uri) != shownUri) return std::nullopt;
  return uri;
}

void SavedDeviceUris::Forget(const std::string& queue) const {
  if (UsableName(queue)) ::unlink(cg::platform::JoinPath(folder_, queue).c_str());
}

}  // namespace cg::cups_guard
