// EngineConfAid.so: prepares the content engine's configuration folder. The policy store calls
// InitConf when "vndlp.conf" is missing from DIR/dlpsdk/conf/; InitConf creates the folder and
// writes the default configuration (the engine's extraction limits), answering 1 when the file is
// there afterwards. An existing file is never overwritten, so an administrator's edits stay.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// The engine's defaults, written out so that an administrator sees what can be tuned.
constexpr const char kDefaultConf[] =
    "{\n"
    "    \"limits\": {\n"
    "        \"max_file_bytes\": 268435456,\n"
    "        \"max_total_bytes\": 1073741824,\n"
    "        \"max_depth\": 8,\n"
    "        \"max_nodes\": 10000\n"
    "    }\n"
    "}\n";

// The folder that holds this library, with a final separator; empty when it cannot be told.
std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool WriteWhole(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int InitConf() {
  std::string folder = OwnFolder();
  if (folder.empty()) return 0;
  std::string conf = folder + "conf";
  if (::mkdir(conf.c_str(), 0755) != 0 && errno != EEXIST) return 0;
  std::string file = conf + "/vndlp.conf";
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? 1 : 0;

  // Written under a temporary name and renamed, so the engine never reads half a file.
  std::string tmp = file + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return 0;
  bool ok = WriteWhole(fd, kDefaultConf, sizeof(kDefaultConf) - 1) && ::fsync(fd) == 0;
  ::close(fd);
  // link() fails when another process wrote the file meanwhile: theirs stays.
  if (!ok || (::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST)) {
    ::unlink(tmp.c_str());
    return 0;
  }
  ::unlink(tmp.c_str());
  return 1;
}
