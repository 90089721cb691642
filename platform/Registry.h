// A small typed registry store in a file, standing in for the Windows registry.
//
// The file uses the .reg text form:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion]
//   "DlpDebug"=dword:00000003
//   "Name"="text"
// Key paths compare case-insensitively, as on Windows. Values are REG_DWORD or REG_SZ (UTF-8 in
// the file). Writes replace the file atomically (temporary file + rename). Thread-safe; every call
// reads the file anew so that an administrator's edit is seen at once.
#ifndef CG_PLATFORM_REGISTRY_H_
#define CG_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <string>

namespace cg::platform {

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_DWORD = 4;

inline constexpr const char* kHKLM = "HKEY_LOCAL_MACHINE";

struct RegistryValue {
  uint32_t type = REG_NONE;
  uint32_t dword = 0;
  std::string text;  // REG_SZ, UTF-8
};

enum class RegStatus { kOk, kKeyNotFound, kValueNotFound, kHasSubkeys, kIoError, kBadFile };

class RegistryStore {
 public:
  // A store over `file` (the configured registry file when empty).
  explicit RegistryStore(std::string file = "");

  // Answers kOk when the key exists (the file is readable and names the key).
  RegStatus OpenKey(const std::string& key) const;
  // Reads one value of key into *out.
  RegStatus GetValue(const std::string& key, const std::string& name, RegistryValue* out) const;

  RegStatus SetDword(const std::string& key, const std::string& name, uint32_t value);
  RegStatus SetString(const std::string& key, const std::string& name, const std::string& text);
  // Deletes a value; kValueNotFound when it was not there.
  RegStatus DeleteValue(const std::string& key, const std::string& name);
  // Deletes a key with no subkeys and all its values; kKeyNotFound when it was not there.
  RegStatus DeleteKey(const std::string& key);

  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

}  // namespace cg::platform

#endif  // CG_PLATFORM_REGISTRY_H_
