// The registry store reads and writes the .reg text form. The file is small (a handful of values),
// so every operation reads it whole; writes go to a temporary file that replaces the original by
// rename, so a crash leaves either the old or the new file, never a torn one.
#include "platform/Registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/Hex.h"
#include "base/KeyValueText.h"
#include "platform/Config.h"
#include "platform/Paths.h"

namespace cg::platform {
namespace {

// An empty name stands for the key's default value, written as @ in the file.
struct Value {
  std::string name;
  RegistryValue value;
};

// path holds the form NormalizeKey gives, so a path to look up must be normalised first.
struct Key {
  std::string path;
  std::vector<Value> values;
};

// Writers hold this over load, change and save together; otherwise two of them could each save
// their own copy and one change would vanish. All stores in the process share it. Readers do not
// take it, because the rename shows them either the old file or the complete new one.
std::mutex g_writeMutex;

// Folds ASCII A to Z only; the bytes of other UTF-8 characters must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Brings the spellings of a key to one form: "HKLM/SOFTWARE/" becomes "HKLM\SOFTWARE" and then
// "HKEY_LOCAL_MACHINE\SOFTWARE". The short root is recognised in upper case with a backslash after
// it, so a bare "HKLM" stays as it is. Other differences in case are left to EqualNoCase.
std::string NormalizeKey(std::string key) {
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  if (key.rfind("HKLM\\", 0) == 0) key = std::string(kHKLM) + key.substr(4);
  return key;
}

// Reads a quoted .reg string starting at s[*pos] == '"'; answers false on a bad one.
bool ReadQuoted(const std::string& s, size_t* pos, std::string* out) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      out->push_back(s[++i]);
    } else if (c == '"') {
      *pos = i + 1;
      return true;
    } else {
      out->push_back(c);
    }
  }
  return false;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// One value line under the last key: "name"=dword:hex, "name"="text", or @ for the default value.
RegStatus ReadValueLine(const std::string& line, std::vector<Key>* keys) {
  if (keys->empty()) return RegStatus::kBadFile;
  Value v;
  size_t pos = 0;
  if (line[pos] == '@') {
    ++pos;
  } else if (!ReadQuoted(line, &pos, &v.name)) {
    return RegStatus::kBadFile;
  }
  if (pos >= line.size() || line[pos] != '=') return RegStatus::kBadFile;
  ++pos;
  if (line.compare(pos, 6, "dword:") == 0) {
    const std::string_view hex = std::string_view(line).substr(pos + 6);
    // Eight hex digits fill 32 bits exactly, so the shift below loses nothing; "1f" gives 1, then
    // 1 << 4 | 15 = 31.
    if (hex.empty() || hex.size() > 8) return RegStatus::kBadFile;
    uint32_t dword = 0;
    for (char c : hex) {
      const int digit = HexDigitValue(c);
      if (digit < 0) return RegStatus::kBadFile;
      dword = dword << 4 | uint32_t(digit);
    }
    v.value.type = REG_DWORD;
    v.value.dword = dword;
  } else if (ReadQuoted(line, &pos, &v.value.text)) {
    v.value.type = REG_SZ;
  } else {
    return RegStatus::kBadFile;
  }
  keys->back().values.push_back(std::move(v));
  return RegStatus::kOk;
}

// Answers kOk with the keys, kKeyNotFound when there is no file, kBadFile for a line it cannot
// read.
RegStatus Load(const std::string& file, std::vector<Key>* keys) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return RegStatus::kKeyNotFound;
  std::ostringstream content;
  content << in.rdbuf();
  RegStatus status = RegStatus::kOk;
  ForEachKeyValueLine(content.str(), [&](const KeyValueLine& entry) {
    const std::string line(entry.text);
    // Header lines are neither section nor value, and ReadValueLine would reject them.
    if (line.compare(0, 8, "Windows ") == 0 || line.compare(0, 6, "REGEDIT") == 0) return true;
    if (entry.isSection) {
      if (!entry.sectionClosed) status = RegStatus::kBadFile;
      else keys->push_back(Key{NormalizeKey(std::string(entry.section)), {}});
      return status == RegStatus::kOk;
    }
    // One unreadable line makes the whole load fail. *keys may be partly filled by then, so
    // callers look at the status first.
    status = ReadValueLine(line, keys);
    return status == RegStatus::kOk;
  });
  return status;
}

// Writes the whole model back in the order it was loaded. Only the header, keys and values are
// written, so the spacing of a hand-edited file is not kept.
RegStatus Save(const std::string& file, const std::vector<Key>& keys) {
  std::ostringstream out;
  out << "Windows Registry Editor Version 5.00\n";
  for (const auto& k : keys) {
    out << "\n[" << k.path << "]\n";
    for (const auto& v : k.values) {
      out << (v.name.empty() ? std::string("@") : Quote(v.name)) << '=';
      if (v.value.type == REG_DWORD) {
        char buf[16];
        std::snprintf(buf, sizeof(buf), "dword:%08x", v.value.dword);
        out << buf << '\n';
      } else {
        out << Quote(v.value.text) << '\n';
      }
    }
  }
  std::string dir = DirName(file);
  if (!dir.empty()) MakeDirs(dir);
  // The process id keeps two processes off the same temporary file, and g_writeMutex does so for
  // threads. The file sits beside its target because rename works only within one filesystem.
  std::string tmp = file + ".tmp" + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return RegStatus::kIoError;
  std::string text = out.str();
  // fsync comes before the rename so that the final name does not point at data still missing from
  // the disk. A short write counts as failure and leaves the old file in place.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return RegStatus::kIoError;
  }
  return RegStatus::kOk;
}

// The pointer goes into keys and is invalid once the vector grows or an element is erased. When a
// file lists a key twice, the first one is found.
Key* FindKey(std::vector<Key>& keys, const std::string& path) {
  for (auto& k : keys) {
    if (EqualNoCase(k.path, path)) return &k;
  }
  return nullptr;
}

}  // namespace

RegistryStore::RegistryStore(std::string file)
    : file_(file.empty() ? Config().registryFile : std::move(file)) {}

RegStatus RegistryStore::OpenKey(const std::string& key) const {
  std::vector<Key> keys;
  RegStatus st = Load(file_, &keys);
  if (st != RegStatus::kOk) return st;
  return FindKey(keys, NormalizeKey(key)) != nullptr ? RegStatus::kOk : RegStatus::kKeyNotFound;
}

RegStatus RegistryStore::GetValue(const std::string& key, const std::string& name,
                                  RegistryValue* out) const {
  std::vector<Key> keys;
  RegStatus st = Load(file_, &keys);
  if (st != RegStatus::kOk) return st;
  Key* k = FindKey(keys, NormalizeKey(key));
  if (k == nullptr) return RegStatus::kKeyNotFound;
  for (const auto& v : k->values) {
    if (EqualNoCase(v.name, name)) {
      *out = v.value;
      return RegStatus::kOk;
    }
  }
  return RegStatus::kValueNotFound;
}

namespace {

RegStatus SetValue(const std::string& file, const std::string& key, const std::string& name,
                   const RegistryValue& value) {
  std::lock_guard<std::mutex> lock(g_writeMutex);
  std::vector<Key> keys;
  RegStatus st = Load(file, &keys);
  // A missing file (kKeyNotFound) passes and starts an empty store. A bad file stops here, since
  // saving only the part that was read would drop the rest.
  if (st == RegStatus::kBadFile || st == RegStatus::kIoError) return st;
  std::string path = NormalizeKey(key);
  Key* k = FindKey(keys, path);
  if (k == nullptr) {
    keys.push_back(Key{path, {}});
    k = &keys.back();
  }
  for (auto& v : k->values) {
    if (EqualNoCase(v.name, name)) {
      // Type and data are replaced together, so a string can become a dword; the name keeps its
      // spelling from the file.
      v.value = value;
      return Save(file, keys);
    }
  }
  k->values.push_back(Value{name, value});
  return Save(file, keys);
}

}  // namespace

RegStatus RegistryStore::SetDword(const std::string& key, const std::string& name, uint32_t value) {
  RegistryValue v;
  v.type = REG_DWORD;
  v.dword = value;
  return SetValue(file_, key, name, v);
}

RegStatus RegistryStore::SetString(const std::string& key, const std::string& name,
                                   const std::string& text) {
  RegistryValue v;
  v.type = REG_SZ;
  v.text = text;
  return SetValue(file_, key, name, v);
}

RegStatus RegistryStore::DeleteValue(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_writeMutex);
  std::vector<Key> keys;
  RegStatus st = Load(file_, &keys);
  if (st != RegStatus::kOk) return st;
  Key* k = FindKey(keys, NormalizeKey(key));
  if (k == nullptr) return RegStatus::kKeyNotFound;
  for (auto it = k->values.begin(); it != k->values.end(); ++it) {
    if (EqualNoCase(it->name, name)) {
      k->values.erase(it);
      return Save(file_, keys);
    }
  }
  return RegStatus::kValueNotFound;
}

RegStatus RegistryStore::DeleteKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_writeMutex);
  std::vector<Key> keys;
  RegStatus st = Load(file_, &keys);
  if (st != RegStatus::kOk) return st;
  std::string path = NormalizeKey(key);
  // The final backslash limits the match to real children, so "A\Foobar" does not block deleting
  // "A\Foo".
  std::string prefix = path + "\\";
  // This runs before the key itself is looked up, so a path present only as the parent of listed
  // keys answers kHasSubkeys.
  for (const auto& k : keys) {
    if (k.path.size() > prefix.size() && EqualNoCase(k.path.substr(0, prefix.size()), prefix)) {
      return RegStatus::kHasSubkeys;
    }
  }
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (EqualNoCase(it->path, path)) {
      keys.erase(it);
      return Save(file_, keys);
    }
  }
  return RegStatus::kKeyNotFound;
}

}  // namespace cg::platform
