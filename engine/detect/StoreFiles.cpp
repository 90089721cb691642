/*
 * Gives the stores their shared file handling: name checks, folder paths, bounded reads and writes
 * that replace a file in one step. A store checks a name with IsValidStoreName, builds its path
 * from StoreFolder and passes that to ReadStoreFile or WriteFileAtomically. ErrnoStatus turns the
 * current errno into a status, so it has to run before another call can change that value.
 */
#include "engine/detect/StoreFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Base64.h"

namespace vndlp::engine::detect {
namespace {

// Creates each prefix in turn: "/a/b" gives an empty prefix, which is skipped, then "/a" and
// "/a/b". A folder that exists already is fine; new ones are open to their owner only.
cg::Status MakeFolders(const std::string& folder) {
  std::string path;
  size_t at = 0;
  while (at <= folder.size()) {
    size_t slash = folder.find('/', at);
    if (slash == std::string::npos) slash = folder.size();
    path = folder.substr(0, slash);
    at = slash + 1;
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return ErrnoStatus("cannot create the folder " + path);
    }
  }
  return cg::Status::Ok();
}

}  // namespace

cg::Status ErrnoStatus(const std::string& what) {
  // Saved first, because building the message may change errno.
  const int error = errno;
  std::string message = what + ": " + std::strerror(error);
  if (error == ENOENT) return cg::Status::NotFound(std::move(message));
  return cg::Status::IoError(std::move(message));
}

bool IsValidStoreName(std::string_view name) {
  // Refusing a leading dot rules out "." and ".." and keeps names apart from the .write- files
  // made below.
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
}

std::string StoreFolder(const std::string& configFolder, std::string_view kind) {
  std::string folder = configFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + std::string(kind);
}

cg::Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (cg::Status made = MakeFolders(folder); !made.ok()) return made;
  // The temporary file lies in the target's folder because rename() works only within one file
  // system. The data is flushed before the rename, so that a crash does not leave the path naming
  // a half-written file.
  std::string temp = folder + "/.write-XXXXXX";
  const int fd = ::mkstemp(temp.data());  // mode 0600
  if (fd < 0) {
    return ErrnoStatus("cannot create a file in " + folder);
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Made before close() and unlink(), which may overwrite errno.
      cg::Status failed = ErrnoStatus("cannot write " + temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return failed;
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    cg::Status failed = ErrnoStatus("cannot flush " + temp);
    ::unlink(temp.c_str());
    return failed;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    cg::Status failed = ErrnoStatus("cannot replace " + path);
    ::unlink(temp.c_str());
    return failed;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);  // the rename itself reaches the disk
    ::close(dir);
  }
  return cg::Status::Ok();
}

cg::Status ReadStoreFile(const std::string& path, size_t maxBytes, std::string* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return ErrnoStatus("cannot open " + path);
  }
  struct stat info {};
  // Tested on the open descriptor and not on the path, so the file checked is the file read. A
  // size of exactly maxBytes passes.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > maxBytes) {
    ::close(fd);
    return cg::Status::InvalidArgument(path + ": not a regular file of at most " +
                                       std::to_string(maxBytes) + " bytes");
  }
  bytes->assign(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes->resize(got);
  return cg::Status::Ok();
}

std::vector<std::string> ListStoreNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    // More than five characters are required, so a bare ".json" does not yield an empty name.
    if (file.size() > 5 && file.compare(file.size() - 5, 5, ".json") == 0) {
      const std::string name = file.substr(0, file.size() - 5);
      if (IsValidStoreName(name)) names.push_back(name);
    }
  }
  ::closedir(dir);
  // readdir() promises no order; sorting gives callers the same list for the same files.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ToBase64(std::string_view bytes) { return cg::Base64Encode(bytes); }

bool FromBase64(std::string_view text, std::string* bytes) {
  // The stores are written by ToBase64: nothing but whole, padded groups.
  return cg::Base64Decode(text, cg::Base64Mode::kStrict, bytes);
}

}  // namespace vndlp::engine::detect
