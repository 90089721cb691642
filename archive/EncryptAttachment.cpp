// The encrypted-archive inspector.
//
// The password's road: the popup library hands the answer JSON to the sink, which keeps it in the
// process-wide answer text (under the password-window lock); ParsePasswordAnswer takes "action"
// and "password" out of it and wipes the text; the controller passes the password to TestPassword
// and, when it opened the archive, to the scan object; ClearPassword and the destructor wipe the
// stored copy. The password is never logged and never part of a file name.
//
// The scratch file of the password test lives in the user's own "dlpExtract" folder (mode 0700,
// checked to be a real folder of the process's user, not a link), is made with a unique name
// (mkstemps, O_EXCL, mode 0600) and is removed right after the test, whatever its outcome.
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
#include "archive/sevenzip/ComSupport.h"
#include "noticewin/PopWinNormal.h"
#include "platform/Locale.h"
#include "platform/LastError.h"
#include "platform/Module.h"
#include "platform/Paths.h"
#include "platform/PendingDelete.h"
#include "scaninput/FileOutputStream.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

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

void Wipe(std::string* text) { sevenzip::WipeString(text); }

// Both the class and the display type must match: class 1003 with display type 10002 is accepted,
// while class 1003 with 10004, or 10002 under another class, is not.
bool IsArchiveOfInterest(int32_t classId, int32_t displayTid) {
  return classId == kClassArchive &&
         (displayTid == kDisplayZip || displayTid == kDisplayRar || displayTid == kDisplay7z);
}

// "%d_%02d_%02d_%02d_%02d_%02d" of the local time.
std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills our own buffer, so concurrent callers do not share the static one of
  // localtime.
  localtime_r(&now, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions: tm_year 124 and tm_mon 0
  // print as "2024_01".
  std::snprintf(text, sizeof text, "%d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// The folder exists as a real folder of this process's user, reachable by nobody else.
bool IsPrivateFolder(const std::string& folder) {
  // lstat does not follow a link, so a link put in the folder's place fails S_ISDIR even when it
  // points to a proper folder. The mask 077 takes the group and other bits: 0700 leaves 0 and
  // passes, 0750 leaves 050 and fails.
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

// Makes "<folder>/<time>_XXXXXX_des.zz" (unique, mode 0600); answers its path or "" with errno.
std::string MakeScratchFile(const std::string& folder) {
  std::string pattern = platform::JoinPath(folder, LocalTimeStamp() + "_XXXXXX_des.zz");
  // mkstemps replaces the XXXXXX inside pattern, which thereby becomes the real path. It needs the
  // length of the fixed tail: sizeof counts 8 with the terminator, so 7 is passed.
  const int fd = mkstemps(pattern.data(), static_cast<int>(sizeof("_des.zz") - 1));
  if (fd < 0) return std::string();
  // Just the name is needed from here on: TestPassword opens the file again by path through its
  // output stream.
  close(fd);
  return pattern;
}

}  // namespace

// Receives the popup's answer and keeps it as the process-wide answer.
class TestSink : public NoticeWin::IPopWinSink {
 public:
  bool OnAnswer(const char* answer) override {
    // A null answer leaves the kept text as it was. Otherwise the old text is wiped before the
    // assignment, because a shorter new answer could leave part of the old password in the buffer.
    if (answer != nullptr) {
      Wipe(&g_strPasswordAnswer);
      g_strPasswordAnswer = answer;
    }
    return true;
  }
};

// Members are destroyed in reverse order, which would take the streams away before the archive
// that uses them. CloseArchive therefore has to run before a State is dropped.
struct EncryptAttachment::State {
  platform::ModuleHandle hPopupModule = nullptr;  // m_hMoudle
  platform::ModuleHandle h7ZipModule = nullptr;
  NoticeWin::PFuncPopWinNormal pPopWinNormal = nullptr;  // m_PopWinNormal
  std::vector<std::u16string> supportExtensions;        // m_i7ZipSupportExtensions
  std::unique_ptr<CVnFileTypeRecognizer> recognizer;     // m_iRecognizer
  C7ZipLoader sevenZip;                                  // m_i7Zip
  std::unique_ptr<C7ZipArchive> archive;                 // m_pArchive
  std::unique_ptr<CVnFileInputStream> inputStream;
  std::unique_ptr<CVnFileOutputStream> outputStream;
  C7ZipArchiveItem* item = nullptr;  // owned by the archive
};

EncryptAttachment::EncryptAttachment() : m_pState(std::make_unique<State>()) {}

EncryptAttachment::~EncryptAttachment() {
  // Archive and streams go first, while the loader and the 7z library still exist.
  CloseArchive();
  ClearPassword();
  m_pState->recognizer.reset();
  // The handles are copied out because m_pState is gone by the time the modules are freed.
  const platform::ModuleHandle sevenZipModule = m_pState->h7ZipModule;
  const platform::ModuleHandle popupModule = m_pState->hPopupModule;
  m_pState.reset();  // the loader goes before the library it reads
  platform::FreeModule(sevenZipModule);
  platform::FreeModule(popupModule);
}

// One mutex for the whole process, created on first use. No method here locks it, so a caller has
// to hold it from PopPasswordWindow until ParsePasswordAnswer has taken the answer; otherwise
// another inspector's window could replace the shared text in between.
std::mutex& EncryptAttachment::PasswordWindowLock() {
  static std::mutex lock;
  return lock;
}

// Prepares the 7z library, its extension list, the recognizer and the popup function, in that
// order, and stops at the first failure. What was loaded before stays in the state, so a later
// call reuses the 7z module and the recognizer instead of loading them again.
bool EncryptAttachment::Init() {
  State& state = *m_pState;
  std::u16string folder16;
  const std::string folder = GetAgentFolder(&folder16) ? Utf16ToUtf8(folder16) : std::string();
  if (state.h7ZipModule == nullptr) {
    const std::string path = platform::JoinPath(folder, "dlpsdk\\x86\\7z.so");
    // Without an agent folder no load is tried, and Init fails below.
    state.h7ZipModule = folder.empty() ? nullptr : platform::LoadModule(path);
    if (state.h7ZipModule == nullptr) {
      LogLine(kLogFailure, "LoadLibrary dlpsdk  7z.dll Error:" + std::to_string(platform::GetLastError()));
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
    auto recognizer = std::make_unique<CVnFileTypeRecognizer>(
        "../conf/filetype/FileType.json", "../conf/filetype/Magdir_Fast.mgc", "../conf/filetype/Magdir.mgc");
    // The recognizer moves into the state after this check, so a non-null state.recognizer means a
    // valid one; IsArchiveCandidate relies on that.
    if (!recognizer->IsValid()) {
      LogLine(kLogFailure, std::string_view("new CVnFileTypeRecognizer error!"));
      return false;
    }
    state.recognizer = std::move(recognizer);
  }
  if (state.hPopupModule != nullptr && state.pPopWinNormal != nullptr) {
    LogLine(kLogFailure, std::string_view("m_hMoudle or m_PopWinNormal !"));
    return true;
  }
  const std::string popupPath = platform::JoinPath(folder, "dlp\\workflow\\NoticeWinUi.so");
  LogLine(kLogFailure, "LoadLibrary PopWinPath: " + popupPath);
  state.hPopupModule = platform::LoadModule(popupPath);
  if (state.hPopupModule == nullptr) {
    LogLine(kLogFailure, "CPassPopWindow LoadLibrary NoticeWinUi fail,get last error:" +
                             std::to_string(platform::GetLastError()));
    return false;
  }
  state.pPopWinNormal = reinterpret_cast<NoticeWin::PFuncPopWinNormal>(
      platform::GetModuleSymbol(state.hPopupModule, "PopWinNormal"));
  if (state.pPopWinNormal == nullptr) {
    // The code is set explicitly so that a caller who reads the last error after the false result
    // finds the reason.
    platform::SetLastError(kErrorProcNotFound);
    LogLine(kLogFailure, "(PFuncPopWinNormal)GetProcAddress fail,get last error:" +
                             std::to_string(kErrorProcNotFound));
    return false;
  }
  return true;
}

// Must come before GetIsEncrypt and PopPasswordWindow: it stores the path and the type numbers
// that they work with. The path is stored before recognition, so it stays set even when the answer
// is false.
bool EncryptAttachment::IsArchiveCandidate(const std::string& path) {
  State& state = *m_pState;
  if (path.empty() || !state.recognizer) return false;
  m_strFile = path;
  const CVnRecognizeResult* result = nullptr;
  if (state.recognizer->Recognize(path, result, vndlp::contentextractor::VRM_DEFAULT) == -1) {
    LogLine(kLogRoutine, std::string_view("m_iRecognizer->Recognize  failed !!"));
    return false;
  }
  // A call that did not return -1 may still bring no result, so both the pointer and the list are
  // checked before front() is used.
  if (result == nullptr || result->second.empty()) {
    LogLine(kLogRoutine, std::string_view("m_iRecognizer->Recognize error\n"));
    return false;
  }
  // The first recognized type alone decides; further entries are ignored.
  const auto& item = result->second.front();
  m_iTypeId = item.iTypeId;
  m_iDisplayTid = item.iDisplayTid;
  m_iClassId = item.iClassId;
  m_iFormatIndex = item.iFormatIndex;
  LogLine(kLogRoutine, "m_iRecognizer->Recognize sucess " + std::to_string(m_iTypeId) + " " +
                           std::to_string(m_iDisplayTid) + " " + std::to_string(m_iClassId));
  return IsArchiveOfInterest(m_iClassId, m_iDisplayTid);
}

// Opens the archive named by IsArchiveCandidate and tells whether a member is encrypted. The
// archive stays open afterwards, because TestPassword works on it, until CloseArchive or the next
// call. The call blocks for at least half a second, and for a second more when the first open by
// extension fails.
bool EncryptAttachment::GetIsEncrypt() {
  State& state = *m_pState;
  LogLine(kLogRoutine, "EncryptAttachment::GetIsEncrypt\n" + m_strFile);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (m_strFile.empty()) return false;
  LogLine(kLogRoutine, "display_tid != 10003 && display_tid != 10001\n" + std::to_string(m_iDisplayTid));
  if (m_iDisplayTid != kDisplayZip && m_iDisplayTid != kDisplayRar && m_iDisplayTid != kDisplay7z) return false;

  std::u16string extension;
  bool bySignature = true;
  // The format index selects an extension from the list Init filled. A negative index, or one
  // equal to or above the list size, leaves the extension empty and makes the open go by
  // signature. The sign is tested first because a cast of -1 to size_t would give a huge number.
  if (m_iFormatIndex >= 0 && static_cast<size_t>(m_iFormatIndex) < state.supportExtensions.size()) {
    extension = state.supportExtensions[static_cast<size_t>(m_iFormatIndex)];
    bySignature = false;
  }
  LogLine(kLogRoutine, std::string_view("m_i7ZipSupportExtensions\n"));
  // The old archive is released before its input stream is replaced, since it may still read from
  // that stream.
  state.archive.reset();
  state.item = nullptr;
  state.inputStream = std::make_unique<CVnFileInputStream>(m_strFile, extension);

  if (!state.sevenZip.OpenArchive(state.inputStream.get(), &state.archive, bySignature) && !bySignature) {
    // The failed attempt may have moved the stream, so it is reset before the content is tried by
    // signature, in case the extension did not fit.
    state.inputStream->Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (!state.sevenZip.OpenArchive(state.inputStream.get(), &state.archive, true)) {
      LogLine(kLogFailure, "OpenArchive failed(" + std::to_string(state.sevenZip.GetLastError()) + ")");
    }
  }
  LogLine(kLogRoutine, std::string_view("m_i7Zip.OpenArchive\n"));
  // Reached without an archive when the attempts above failed: one more open by signature, whose
  // failure ends the call.
  if (!state.archive) {
    if (!state.sevenZip.OpenArchive(state.inputStream.get(), &state.archive, true)) {
      LogLine(kLogFailure, "OpenArchive failed(" + std::to_string(state.sevenZip.GetLastError()) + ")");
      return false;
    }
    if (!state.archive) return false;
  }
  LogLine(kLogRoutine, std::string_view("if (NULL == m_pArchive)\n"));
  bool encrypted = false;
  // Starts at 0, so if the count cannot be read and is left unset, the loop does not run and the
  // answer is false.
  uint32_t count = 0;
  state.archive->GetItemCount(&count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!state.archive->GetItemInfo(i, &state.item)) {
      LogLine(kLogFailure, std::string_view("C7ZipArchiveItem::GetItemInfo failed"));
      // An unreadable member ends the scan but keeps what was found: if member 0 is encrypted and
      // member 1 fails, the answer is still true.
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
  // Both separators count, whichever comes last: "/tmp/a\b.zip" gives "b.zip". A path without one
  // is used whole.
  const size_t separator = m_strFile.find_last_of("\\/");
  const std::string name = separator == std::string::npos ? m_strFile : m_strFile.substr(separator + 1);
  const std::string utf8Name = AnsiToUtf8(name);
  if (utf8Name.empty() && !name.empty()) return;  // the conversion failed: no window
  if (m_pState->pPopWinNormal == nullptr) return;
  // The sink lives on this stack frame, so the popup may use it during the call but must not keep
  // it. The answer does not come back as a return value; OnAnswer puts it into the shared text.
  TestSink sink;
  m_pState->pPopWinNormal(NoticeWin::kWindowArchivePassword, utf8Name.c_str(), &sink);
}

// Copies the raw JSON, password included, so the caller has to wipe its copy. It has to be called
// before ParsePasswordAnswer, which wipes the shared text.
void EncryptAttachment::GetPasswordAnswer(std::string* answer) const {
  if (answer != nullptr) *answer = g_strPasswordAnswer;
}

// Takes the shared answer once and returns its "action". The result is -1 for text that is not a
// JSON object, which includes the empty text when no answer came, and for an action that is
// missing or not an integer. Without a string "password" the stored password is left unchanged.
int EncryptAttachment::ParsePasswordAnswer() {
  // Parsed in place, so that the password exists in one buffer that is wiped afterwards.
  std::string text = g_strPasswordAnswer;
  Wipe(&g_strPasswordAnswer);
  text.push_back('\0');
  rapidjson::Document doc;
  // In-situ parsing decodes strings inside the buffer, so the values in doc point into text. The
  // password must be copied out before text is wiped, and doc must not be read after that.
  doc.ParseInsitu(text.data());
  int action = -1;
  if (doc.HasParseError() || !doc.IsObject()) {
    LogLine(kLogFailure, std::string_view("PopWindowByInputInfo Json Format Error."));
    Wipe(&text);
    return -1;
  }
  auto member = doc.FindMember("action");
  if (member != doc.MemberEnd() && member->value.IsInt()) action = member->value.GetInt();
  member = doc.FindMember("password");
  if (member != doc.MemberEnd() && member->value.IsString()) {
    ClearPassword();
    // The explicit length keeps a password whole even if it contains a null character.
    m_strPassword.assign(member->value.GetString(), member->value.GetStringLength());
  }
  Wipe(&text);
  LogLine(kLogFailure, "user select value:" + std::to_string(action) + "\n");
  return action;
}

// Proves a password by extracting the first encrypted member into a scratch file. It needs the
// archive that GetIsEncrypt left open and returns false without one. Unlike the scan there, an
// unreadable member ends the test with false.
bool EncryptAttachment::TestPassword(const std::string& password) {
  State& state = *m_pState;
  if (!state.archive) return false;
  uint32_t count = 0;
  state.archive->GetItemCount(&count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!state.archive->GetItemInfo(i, &state.item)) {
      LogLine(kLogFailure, std::string_view("C7ZipArchiveItem::GetItemInfo failed"));
      return false;
    }
    if (!state.item->IsEncrypted()) continue;

    // The first encrypted member decides.
    const std::string folder = platform::JoinPath(platform::UserAppDataFolder(), "dlpExtract");
    std::string scratch;
    for (int attempt = 0; attempt < 2 && scratch.empty(); ++attempt) {
      // A concurrent test may remove the folder between our making it and our file: once more.
      if (!platform::MakeDirs(folder, 0700) || !IsPrivateFolder(folder)) break;
      scratch = MakeScratchFile(folder);
    }
    if (scratch.empty()) {
      // Without a scratch file the password cannot be proved: the test fails.
      LogLine(kLogRoutine, "SHCreateDirectoryExA error: %d" + std::to_string(errno));
      return false;
    }
    state.outputStream = std::make_unique<CVnFileOutputStream>(scratch);
    std::u16string password16 = MultiByteToUtf16(password, platform::CP_ACP);
    // The archive holds the password just for this one extraction: our UTF-16 copy is wiped at
    // once, and the archive's is replaced by an empty one right after Extract.
    state.archive->SetArchivePassword(password16);
    sevenzip::WipeString(&password16);
    const bool extracted = state.outputStream->IsOpen() && state.archive->Extract(state.item, state.outputStream.get());
    // Saved at once, because the clean-up calls below can overwrite errno before it is logged.
    const int extractError = errno;
    state.archive->SetArchivePassword(std::u16string());
    // The size is read before the stream is destroyed, and the stream is destroyed before its file
    // is unlinked.
    const uint32_t written = state.outputStream->GetWrittenSize();
    state.outputStream.reset();

    // ENOENT means the file is already gone, which is the wanted state; other failures leave the
    // removal to DeleteAtRestart.
    if (unlink(scratch.c_str()) != 0 && errno != ENOENT) {
      LogLine(kLogRoutine, "delete ExtractFile  dlpExtract error:" + scratch);
      platform::DeleteAtRestart(scratch);
    }
    // rmdir removes an empty folder only. While another test still has its scratch file there, the
    // call fails and the folder is handed to DeleteAtRestart.
    if (rmdir(folder.c_str()) != 0 && errno != ENOENT) {
      LogLine(kLogRoutine, "delete ExtractFile path fail:" + folder);
      platform::DeleteAtRestart(folder);
    }
    if (!extracted) {
      LogLine(kLogRoutine, " m_pArchive->Extract error: %d" + std::to_string(extractError));
      return false;
    }
    // A successful extraction that wrote no byte does not prove the password, so an empty first
    // encrypted member also gives false.
    if (written == 0) {
      LogLine(kLogFailure, "C7ZipArchive::Extract failed(filename=" + m_strFile + "\n");
      return false;
    }
    LogLine(kLogRoutine, std::string_view(" m_pArchive->Extract sucess"));
    return true;
  }
  // No member is encrypted, so there was nothing to test the password against.
  return false;
}

// The item belongs to the archive and the archive uses the streams, so they are dropped in that
// order. Calling it again is harmless, as the pointers are then null. The stored password is not
// touched.
void EncryptAttachment::CloseArchive() {
  State& state = *m_pState;
  state.item = nullptr;
  state.archive.reset();
  state.outputStream.reset();
  state.inputStream.reset();
}

// Also runs before a new password is stored, and when a window is requested without a file.
void EncryptAttachment::ClearPassword() { Wipe(&m_strPassword); }

}  // namespace cg
