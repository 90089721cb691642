// A temporary folder for one test, removed with everything in it when the test ends.
#ifndef CG_TESTS_TESTUTIL_TEMPDIR_H_
#define CG_TESTS_TESTUTIL_TEMPDIR_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace cg::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cgtest.XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

  // Writes `content` to the file `name` below the folder (folders made as needed); answers its
  // path.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string p = Sub(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace cg::testing

#endif  // CG_TESTS_TESTUTIL_TEMPDIR_H_
