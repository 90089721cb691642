#include "ledger/SendCountLedger.h"

#include <algorithm>
#include <string_view>

#include "ledger/LoginChange.h"
#include "platform/Conversion.h"
#include "platform/Paths.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

// Log texts (UTF-8).
constexpr const char* kDataQueryHead =  // 查询用户id =
    "\xE6\x9F\xA5\xE8\xAF\xA2\xE7\x94\xA8\xE6\x88\xB7id = ";
constexpr const char* kFileQueryHead =  // 查询加白信息：当前用户id =
    "\xE6\x9F\xA5\xE8\xAF\xA2\xE5\x8A\xA0\xE7\x99\xBD\xE4\xBF\xA1\xE6\x81\xAF\xEF\xBC\x9A\xE5\xBD"
    "\x93\xE5\x89\x8D\xE7\x94\xA8\xE6\x88\xB7id = ";
constexpr const char* kReleasedText =  // ，已加白，剩余次数=
    "\xEF\xBC\x8C\xE5\xB7\xB2\xE5\x8A\xA0\xE7\x99\xBD\xEF\xBC\x8C\xE5\x89\xA9\xE4\xBD\x99\xE6\xAC"
    "\xA1\xE6\x95\xB0=";
constexpr const char* kExpiredText =  // ，超过有效期
    "\xEF\xBC\x8C\xE8\xB6\x85\xE8\xBF\x87\xE6\x9C\x89\xE6\x95\x88\xE6\x9C\x9F";
constexpr const char* kDataNoGrantText =  // ，不存在
    "\xEF\xBC\x8C\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8";
constexpr const char* kFileNoGrantText = ",\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8";  // ,不存在

constexpr int32_t kExpiredCount = -1;

std::string DefaultLibraryPath() {
  std::u16string folder;
  if (!GetAgentFolder(&folder)) return "";
  return platform::JoinPath(Utf16ToUtf8(folder), "dlp\\x86\\SendTally.so");
}

}  // namespace

int64_t ReadConfiguredStaffId() {
  auto config = GetModuleInterface<NsCommonConfig::ICommonConfig>(
      kModuleCommonConfig, NsCommonConfig::IID_ICommonConfig);
  if (!config) return -1;
  Base::SmartPtr<NsCommonConfig::IConfigSection> section;
  if (config->GetSection(kStaffIdSection, reinterpret_cast<NsCommonConfig::IConfigSection**>(
                                              section.Receive())) != Base::KOR_OK ||
      !section) {
    return -1;
  }
  return section->GetInt64(kStaffIdKey, -1);
}

SendCountLedger& SendCountLedger::Instance() {
  // Kept until the module unloads (the RPC server has stopped by then): its destructor gives the
  // login observer back to the framework, which unloads after the module.
  static SendCountLedger ledger(DefaultLibraryPath());
  return ledger;
}

SendCountLedger::SendCountLedger(const std::string& libraryPath) {
  if (!libraryPath.empty()) {
    cg::Result<platform::ModuleHandle> loaded = platform::LoadModule(libraryPath);
    if (loaded.ok()) {
      m_hModule = *loaded;
      m_pGetCount = reinterpret_cast<sendtally::PFuncGetSendCountEx>(
          platform::GetModuleSymbol(m_hModule, sendtally::kGetSendCountExport));
      m_pUpdate = reinterpret_cast<sendtally::PFuncUpdateItemEx>(
          platform::GetModuleSymbol(m_hModule, sendtally::kUpdateItemExport));
    }
  }
  m_pLogin = RegisterLoginObserver(this);
}

SendCountLedger::~SendCountLedger() {
  m_pLogin.reset();                 // no notification reaches the ledger after this
  platform::FreeModule(m_hModule);  // each ledger holds its own reference to the library
}

int64_t SendCountLedger::CurrentStaffId() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_i64StaffId != -1) return m_i64StaffId;
  }
  // The configuration is read outside the lock: the framework's notification thread may be
  // calling the login observer, which waits for this lock.
  const int64_t configured = ReadConfiguredStaffId();
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_i64StaffId == -1) m_i64StaffId = configured;  // unless a notification came first
  return m_i64StaffId;
}

void SendCountLedger::SetStaffId(int64_t staffId) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_i64StaffId = staffId;
}

int32_t SendCountLedger::Query(const std::string& k1, const std::string& k63, const std::string& kr,
                               const char* logHead, const char* noGrantText, WhitelistItem* item) {
  const int64_t staffId = CurrentStaffId();
  const int32_t count = m_pGetCount(staffId, 0, k1.data(), uint32_t(k1.size()), k63.data(),
                                    uint32_t(k63.size()), kr.data(), uint32_t(kr.size()));
  item->count = count;
  item->staffId = staffId;
  item->key1k = k1;
  item->key63k = k63;
  item->keyRemain = kr;

  std::string verdict = count > 0                ? kReleasedText + std::to_string(count)
                        : count == kExpiredCount ? std::string(kExpiredText)
                                                 : std::string(noGrantText);
  LogLine(kLogRoutine, std::string(logHead) + std::to_string(staffId) + ",1kmd5 = " + k1 +
                           ",63Kmd5 = " + k63 + ",remainmd5 = " + kr + verdict);
  return count;
}

bool SendCountLedger::CheckDataWhitelist(const void* bytes, size_t length, bool* released,
                                         WhitelistItem* item) {
  if (bytes == nullptr || length == 0 || m_pGetCount == nullptr) return false;
  SendKeyHasher hasher;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t done = 0; done < length; done += SendKeyHasher::kPieceSize) {
    hasher.Update(p + done, std::min(SendKeyHasher::kPieceSize, length - done));
  }
  hasher.Finish();
  if (hasher.AllKeysEmpty()) return false;
  const bool answer = Query(hasher, kDataQueryHead, kDataNoGrantText, item) >= 1;
  if (released != nullptr) *released = answer;
  return answer;
}

bool SendCountLedger::CheckFileWhitelist(const char* path, size_t pathLength, WhitelistItem* item) {
  if (path == nullptr || pathLength == 0 || m_pGetCount == nullptr) return false;
  SendKeyHasher hasher;
  if (!HashFileKeys(platform::NarrowPathToUtf8(std::string_view(path, pathLength)), &hasher) ||
      hasher.AllKeysEmpty()) {
    return false;
  }
  return Query(hasher, kFileQueryHead, kFileNoGrantText, item) >= 1;
}

bool SendCountLedger::CheckFileWhitelist(int fd, WhitelistItem* item) {
  if (fd < 0 || m_pGetCount == nullptr) return false;
  SendKeyHasher hasher;
  if (!HashFileKeys(fd, &hasher) || hasher.AllKeysEmpty()) return false;
  return Query(hasher, kFileQueryHead, kFileNoGrantText, item) >= 1;
}

bool SendCountLedger::CheckFileKeys(const std::string& key1k, const std::string& key63k,
                                    const std::string& keyRemain, WhitelistItem* item) {
  if (m_pGetCount == nullptr || (key1k.empty() && key63k.empty() && keyRemain.empty())) {
    return false;
  }
  return Query(key1k, key63k, keyRemain, kFileQueryHead, kFileNoGrantText, item) >= 1;
}

bool SendCountLedger::ConsumeWhitelistItem(const WhitelistItem& item) {
  if (m_pUpdate == nullptr) return false;
  return m_pUpdate(item.staffId, 0, item.key1k.data(), uint32_t(item.key1k.size()),
                   item.key63k.data(), uint32_t(item.key63k.size()), item.keyRemain.data(),
                   uint32_t(item.keyRemain.size())) == 1;
}

}  // namespace cg
