// The encrypted-archive inspector.
//
// The password's road: the popup library hands the answer JSON to the sink, which keeps it in the
// process-wide answer text (under the password-window lock); ParsePasswordAnswer takes "action"
// and "password" out of it and wipes the text; the controller passes the password to TestPassword
// and, when it opened the archive, to the scan object; ClearPassword and the destructor wipe the
// stored copy. The password is never logged and never part of a file name.
//
// The password test decodes the first encrypted member in memory, whole when it is small (the
// library's check at its end decides) or up to 1 MiB of decoded bytes when it is large: nothing
// of the member is written to disk, and a large member costs no more than a 1 MiB one. An archive
// whose member list is encrypted is proved by opening the list with it.
#include "archive/EncryptAttachment.h"

#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "Common/VnFileTypeRecognizer.h"
#include "archive/C7ZipLoader.h"
#include "engine/archive/ComSupport.h"
#include "platform/Locale.h"
#include "platform/LastError.h"
#include "platform/Module.h"
#include "platform/Paths.h"
#include "platform/PendingDelete.h"
#include "scaninput/FileOutputStream.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/PopupLibrary.h"
#include "support/TextEncoding.h"
#include "support/BoundedJson.h"

namespace cg {
namespace {

using vndlp::contentextractor::CVnFileInputStream;
using vndlp::contentextractor::CVnFileOutputStream;
using vndlp::contentextractor::CVnFileTypeRecognizer;
using vndlp::contentextractor::CVnRecognizeResult;

constexpr int32_t kClassArchive = 1003;
constexpr int32_t kDisplayZip = 10001;
constexpr int32_t kDisplayRar = 10002;
constexpr int32_t kDisplay7z = 10003;
constexpr uint32_t kErrorProcNotFound = 127;

// The answer of the last password window, shared by every inspector (guarded by the
// password-window lock).
std::string g_strPasswordAnswer;

void Wipe(std::string* text) { vndlp::sevenzip::WipeString(text); }

bool IsArchiveOfInterest(int32_t classId, int32_t displayTid) {
  return classId == kClassArchive &&
         (displayTid == kDisplayZip || displayTid == kDisplayRar || displayTid == kDisplay7z);
}

// Takes the decoded bytes of one member and throws them away. A member that ends within the budget
// is proved by the library's own check (CRC or MAC) at its end; a longer one by a full budget of
// decoded bytes. One decoded block is not enough: ZipCrypto's check byte lets one wrong password
// in 256 through, and a wrong key's garbage often inflates for a block before the stream breaks.
class PasswordProbe : public C7ZipOutStream {
 public:
  static constexpr uint64_t kBudget = 1u << 20;

  int Write(const void* data, uint32_t size, uint32_t* processedSize) override {
    (void)data;
    if (processedSize != nullptr) *processedSize = 0;
    m_uReceived += size;
    if (m_uReceived >= kBudget) return -1;  // enough: the library stops extracting
    if (processedSize != nullptr) *processedSize = size;
    return 0;
  }
  int Seek(int64_t, uint32_t, uint64_t*) override { return -1; }
  int SetSize(uint64_t) override { return 0; }
  uint64_t Received() const { return m_uReceived; }
  bool BudgetTaken() const { return m_uReceived >= kBudget; }

 private:
  uint64_t m_uReceived = 0;
};

}  // namespace

// Receives the popup's answer and keeps it as the process-wide answer.
void KeepPasswordAnswer(const char* answer) {
  if (answer != nullptr) {
    Wipe(&g_strPasswordAnswer);
    g_strPasswordAnswer = answer;
  }
}

struct EncryptAttachment::State {
  platform::ModuleHandle hPopupModule = nullptr;  // m_hMoudle
  platform::ModuleHandle h7ZipModule = nullptr;
  PopupWindowCall popWinNormal;                       // m_PopWinNormal
  std::vector<std::u16string> supportExtensions;      // m_i7ZipSupportExtensions
  std::unique_ptr<CVnFileTypeRecognizer> recognizer;  // m_iRecognizer
  C7ZipLoader sevenZip;                               // m_i7Zip
  std::unique_ptr<C7ZipArchive> archive;              // m_pArchive
  std::unique_ptr<CVnFileInputStream> inputStream;
  std::unique_ptr<CVnFileOutputStream> outputStream;
  C7ZipArchiveItem* item = nullptr;  // owned by the archive
  bool listLocked = false;           // the member list itself is encrypted (7z -mhe=on)
};

EncryptAttachment::EncryptAttachment() : m_pState(std::make_unique<State>()) {}

EncryptAttachment::~EncryptAttachment() {
  CloseArchive();
  ClearPassword();
  m_pState->recognizer.reset();
  const platform::ModuleHandle sevenZipModule = m_pState->h7ZipModule;
  const platform::ModuleHandle popupModule = m_pState->hPopupModule;
  m_pState.reset();  // the loader goes before the library it reads
  platform::FreeModule(sevenZipModule);
  platform::FreeModule(popupModule);
}

std::mutex& EncryptAttachment::PasswordWindowLock() {
  static std::mutex lock;
  return lock;
}

bool EncryptAttachment::Init() {
  State& state = *m_pState;
  std::u16string folder16;
  const std::string folder = GetAgentFolder(&folder16) ? Utf16ToUtf8(folder16) : std::string();
  if (state.h7ZipModule == nullptr) {
    const std::string path = platform::JoinPath(folder, "dlpsdk\\x86\\7z.so");
    if (!folder.empty()) {
      cg::Result<platform::ModuleHandle> loaded = platform::LoadModule(path);
      if (loaded.ok()) state.h7ZipModule = *loaded;
    }
    if (state.h7ZipModule == nullptr) {
      LogLine(kLogFailure,
              "LoadLibrary dlpsdk  7z.dll Error:" + std::to_string(platform::GetLastError()));
      return false;
    }
    LogLine(kLogFailure, "LoadLibrary [" + path + "] sucess");
  }
  if (!state.sevenZip.Initialize(state.h7ZipModule)) {
    LogLine(kLogFailure, std::string_view("initialize failed!"));
    return false;
  }
  if (!state.sevenZip.GetSupportedExts(&state.supportExtensions)) {
    LogLine(kLogFailure, std::string_view("get supported extensions fail!"));
    return false;
  }
  if (!state.recognizer) {
    auto recognizer = std::make_unique<CVnFileTypeRecognizer>("../conf/filetype/FileType.json",
                                                              "../conf/filetype/Magdir_Fast.mgc",
                                                              "../conf/filetype/Magdir.mgc");
    if (!recognizer->IsValid()) {
      LogLine(kLogFailure, std::string_view("new CVnFileTypeRecognizer error!"));
      return false;
    }
    state.recognizer = std::move(recognizer);
  }
  if (state.hPopupModule != nullptr && state.popWinNormal.IsKnown()) {
    LogLine(kLogFailure, std::string_view("m_hMoudle or m_PopWinNormal !"));
    return true;
  }
  const std::string popupPath = platform::JoinPath(folder, "dlp\\workflow\\NoticeWinUi.so");
  LogLine(kLogFailure, "LoadLibrary PopWinPath: " + popupPath);
  cg::Result<platform::ModuleHandle> popupModule = platform::LoadModule(popupPath);
  state.hPopupModule = popupModule.ok() ? *popupModule : nullptr;
  if (state.hPopupModule == nullptr) {
    LogLine(kLogFailure, "CPassPopWindow LoadLibrary NoticeWinUi fail,get last error:" +
                             std::to_string(platform::GetLastError()));
    return false;
  }
  state.popWinNormal = PopupWindowCall::Resolve(state.hPopupModule);
  if (!state.popWinNormal.IsKnown()) {
    platform::SetLastError(kErrorProcNotFound);
    LogLine(kLogFailure, "(PFuncPopWinNormal)GetProcAddress fail,get last error:" +
                             std::to_string(kErrorProcNotFound));
    return false;
  }
  RememberPopupLibrary(state.hPopupModule);  // the host's stop closes its open password windows
  return true;
}

bool EncryptAttachment::IsArchiveCandidate(const std::string& path, int fd) {
  State& state = *m_pState;
  if (path.empty() || !state.recognizer) return false;
  m_strFile = path;
  // The descriptor's own entry opens the very file the caller opened, whatever the path names now.
  m_strReadPath = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : path;
  const CVnRecognizeResult* result = nullptr;
  if (state.recognizer->Recognize(m_strReadPath, result, vndlp::contentextractor::VRM_DEFAULT) ==
      -1) {
    LogLine(kLogRoutine, std::string_view("m_iRecognizer->Recognize  failed !!"));
    return false;
  }
  if (result == nullptr || result->second.empty()) {
    LogLine(kLogRoutine, std::string_view("m_iRecognizer->Recognize error\n"));
    return false;
  }
  const auto& item = result->second.front();
  m_iTypeId = item.iTypeId;
  m_iDisplayTid = item.iDisplayTid;
  m_iClassId = item.iClassId;
  m_iFormatIndex = item.iFormatIndex;
  LogLine(kLogRoutine, "m_iRecognizer->Recognize sucess " + std::to_string(m_iTypeId) + " " +
                           std::to_string(m_iDisplayTid) + " " + std::to_string(m_iClassId));
  return IsArchiveOfInterest(m_iClassId, m_iDisplayTid);
}

bool EncryptAttachment::GetIsEncrypt() {
  State& state = *m_pState;
  LogLine(kLogRoutine, "EncryptAttachment::GetIsEncrypt\n" + m_strFile);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (m_strFile.empty()) return false;
  LogLine(kLogRoutine,
          "display_tid != 10003 && display_tid != 10001\n" + std::to_string(m_iDisplayTid));
  if (m_iDisplayTid != kDisplayZip && m_iDisplayTid != kDisplayRar && m_iDisplayTid != kDisplay7z)
    return false;

  std::u16string extension;
  bool bySignature = true;
  if (m_iFormatIndex >= 0 && static_cast<size_t>(m_iFormatIndex) < state.supportExtensions.size()) {
    extension = state.supportExtensions[static_cast<size_t>(m_iFormatIndex)];
    bySignature = false;
  }
  LogLine(kLogRoutine, std::string_view("m_i7ZipSupportExtensions\n"));
  state.archive.reset();
  state.item = nullptr;
  state.listLocked = false;
  state.inputStream = std::make_unique<CVnFileInputStream>(m_strReadPath, extension);

  if (!state.sevenZip.OpenArchive(state.inputStream.get(), &state.archive, bySignature) &&
      !bySignature) {
    state.inputStream->Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (!state.sevenZip.OpenArchive(state.inputStream.get(), &state.archive, true)) {
      LogLine(kLogFailure,
              "OpenArchive failed(" + std::to_string(state.sevenZip.GetLastError()) + ")");
    }
  }
  LogLine(kLogRoutine, std::string_view("m_i7Zip.OpenArchive\n"));
  if (!state.archive) {
    if (!state.sevenZip.OpenArchive(state.inputStream.get(), &state.archive, true)) {
      LogLine(kLogFailure,
              "OpenArchive failed(" + std::to_string(state.sevenZip.GetLastError()) + ")");
      // A member list that opens only with a password: the archive is encrypted through and
      // through, and nothing in it can be read without the password.
      if (state.sevenZip.GetLastError() == k7ZipNeedPassword) {
        state.listLocked = true;
        return true;
      }
      return false;
    }
    if (!state.archive) return false;
  }
  LogLine(kLogRoutine, std::string_view("if (NULL == m_pArchive)\n"));
  bool encrypted = false;
  uint32_t count = 0;
  state.archive->GetItemCount(&count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!state.archive->GetItemInfo(i, &state.item)) {
      LogLine(kLogFailure, std::string_view("C7ZipArchiveItem::GetItemInfo failed"));
      break;
    }
    if (state.item->IsEncrypted()) encrypted = true;
  }
  return encrypted;
}

void EncryptAttachment::PopPasswordWindow() {
  if (m_strFile.empty()) {
    ClearPassword();
    return;
  }
  const size_t separator = m_strFile.find_last_of("\\/");
  const std::string name =
      separator == std::string::npos ? m_strFile : m_strFile.substr(separator + 1);
  const std::string utf8Name = AnsiToUtf8(name);
  if (utf8Name.empty() && !name.empty()) return;  // the conversion failed: no window
  if (!m_pState->popWinNormal.IsKnown()) return;
  m_pState->popWinNormal.Show(kPopupWindowArchivePassword, utf8Name.c_str(), KeepPasswordAnswer);
}

void EncryptAttachment::GetPasswordAnswer(std::string* answer) const {
  if (answer != nullptr) *answer = g_strPasswordAnswer;
}

int EncryptAttachment::ParsePasswordAnswer() {
  // Parsed in place, so that the password exists in one buffer that is wiped afterwards.
  std::string text = g_strPasswordAnswer;
  Wipe(&g_strPasswordAnswer);
  text.push_back('\0');
  rapidjson::Document doc;
  // Bounded like every answer from outside: measured first, then parsed without recursion.
  const bool shallow = JsonNestingDepth(text) <= kMaxJsonDepth;
  if (shallow) doc.ParseInsitu<rapidjson::kParseIterativeFlag>(text.data());
  int action = -1;
  if (!shallow || doc.HasParseError() || !doc.IsObject()) {
    LogLine(kLogFailure, std::string_view("PopWindowByInputInfo Json Format Error."));
    Wipe(&text);
    return -1;
  }
  auto member = doc.FindMember("action");
  if (member != doc.MemberEnd() && member->value.IsInt()) action = member->value.GetInt();
  member = doc.FindMember("password");
  if (member != doc.MemberEnd() && member->value.IsString()) {
    ClearPassword();
    m_strPassword.assign(member->value.GetString(), member->value.GetStringLength());
  }
  Wipe(&text);
  LogLine(kLogFailure, "user select value:" + std::to_string(action) + "\n");
  return action;
}

int EncryptAttachment::AskForPassword(std::string* password) {
  std::lock_guard<std::mutex> window(PasswordWindowLock());
  PopPasswordWindow();
  const int action = ParsePasswordAnswer();
  *password = m_strPassword;
  return action;
}

bool EncryptAttachment::TestPassword(const std::string& password) {
  State& state = *m_pState;
  std::u16string password16 = MultiByteToUtf16(password, platform::CP_ACP);
  if (state.listLocked) {
    // The member list opens only with the right password: opening it is the first proof.
    state.item = nullptr;
    state.archive.reset();
    if (!state.inputStream || state.inputStream->Reset() != 0 ||
        !state.sevenZip.OpenArchive(state.inputStream.get(), &state.archive, true, password16) ||
        !state.archive) {
      vndlp::sevenzip::WipeString(&password16);
      LogLine(kLogRoutine, "OpenArchive with the password failed(" +
                               std::to_string(state.sevenZip.GetLastError()) + ")");
      return false;
    }
  }
  if (!state.archive) {
    vndlp::sevenzip::WipeString(&password16);
    return false;
  }
  uint32_t count = 0;
  state.archive->GetItemCount(&count);
  bool anyEncrypted = false;
  bool proved = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!state.archive->GetItemInfo(i, &state.item)) {
      LogLine(kLogFailure, std::string_view("C7ZipArchiveItem::GetItemInfo failed"));
      break;
    }
    if (!state.item->IsEncrypted() || state.item->IsDir() || state.item->GetSize() == 0) {
      anyEncrypted = anyEncrypted || state.item->IsEncrypted();
      continue;
    }
    anyEncrypted = true;
    // The first encrypted member with bytes decides: it is decoded whole and checked, or up to
    // the probe's budget for a large one. Nothing of it is written anywhere.
    PasswordProbe probe;
    state.archive->SetArchivePassword(password16);
    const bool whole = state.archive->Extract(state.item, &probe);
    state.archive->SetArchivePassword(std::u16string());
    proved = whole ? probe.Received() > 0 : probe.BudgetTaken();
    LogLine(kLogRoutine, proved ? std::string_view(" m_pArchive->Extract sucess")
                                : std::string_view(" m_pArchive->Extract error: the member did not "
                                                   "decode or failed its check"));
    break;
  }
  vndlp::sevenzip::WipeString(&password16);
  // A locked list whose members hold no bytes was proved by opening it.
  if (!proved && state.listLocked && state.archive && !anyEncrypted) proved = true;
  if (!proved) LogLine(kLogFailure, "C7ZipArchive::Extract failed(filename=" + m_strFile + "\n");
  return proved;
}

void EncryptAttachment::CloseArchive() {
  State& state = *m_pState;
  state.listLocked = false;
  state.item = nullptr;
  state.archive.reset();
  state.outputStream.reset();
  state.inputStream.reset();
}

void EncryptAttachment::ClearPassword() { Wipe(&m_strPassword); }

}  // namespace cg
