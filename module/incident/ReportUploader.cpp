#include "incident/ReportUploader.h"

#include <algorithm>
#include <cctype>

#include "platform/Module.h"
#include "platform/Paths.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace cg {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

ReportUploader& ReportUploader::Instance() {
  // Lives until the process ends: reports may still run on RPC threads while the process exits,
  // so the courier is never released under them (the courier stops its own upload thread then).
  static ReportUploader* instance = [] {
    auto* made = new ReportUploader();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(made);  // kept on purpose, not lost
#endif
    return made;
  }();
  return *instance;
}

std::string TemporaryFileFolder() {
  return platform::JoinPath(platform::CommonAppDataFolder(), "dlptemp") + "/";
}

bool ReportUploader::Init(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hLibrary.load() == nullptr) {
      if (path.empty()) return false;
      cg::Result<platform::ModuleHandle> library = platform::LoadModule(path);
      if (!library.ok()) return false;
      m_hLibrary.store(*library);
    }
  }
  Courier::IUploadFile* courier = Interface();
  if (courier == nullptr) return false;
  courier->Initialise(0);
  return true;
}

Courier::IUploadFile* ReportUploader::Interface() {
  if (Courier::IUploadFile* known = m_pInstance.load()) return known;
  void* library = m_hLibrary.load();
  if (library == nullptr) return nullptr;
  auto get = reinterpret_cast<Courier::PFuncGetUploadFileInstance>(
      platform::GetModuleSymbol(library, "GetUploadFileInstance"));
  if (get == nullptr) return nullptr;
  Courier::IUploadFile* courier = get();
  if (courier != nullptr) m_pInstance.store(courier);
  return courier;
}

bool ReportUploader::Upload(const std::string& logText, const std::string& logType,
                            const std::string& explanation) {
  if (logText.empty()) return false;
  Courier::IUploadFile* courier = Interface();
  if (courier == nullptr) return false;
  if (!explanation.empty()) {
    int32_t none = 0;
    return courier->UploadExplained(none, nullptr, logText.c_str(), logType.c_str(),
                                    explanation.c_str());
  }
  return courier->Upload(logText.c_str(), logType.c_str());
}

bool ReportUploader::UploadWithFiles(const std::string& logText, std::list<std::string>* fileList,
                                     const std::string& logType, bool fileFlag,
                                     const std::string& explanation) {
  Courier::IUploadFile* courier = Interface();
  if (courier == nullptr || logText.empty()) return false;
  const std::string temporary = Lower(TemporaryFileFolder());
  Courier::UploadFileList* files = nullptr;
  int32_t count = courier->GetAttachedFiles(logText.c_str(), &files);
  for (int32_t i = 0; i < count; ++i) {
    Courier::IUploadFileItem* item = courier->GetFileItem(files, count, i);
    if (item == nullptr) continue;
    const char16_t* path = item->GetPath();
    std::u16string wide = path != nullptr ? std::u16string(path) : std::u16string();
    const bool inTemporary = Lower(Utf16ToUtf8(wide)).find(temporary) != std::string::npos;
    item->SetKeepCopy(inTemporary ? fileFlag : false);
    if (fileList != nullptr) fileList->push_back(Utf16ToCp936(wide));
  }
  bool accepted = explanation.empty()
                      ? courier->UploadWithFiles(count, files, logText.c_str(), logType.c_str())
                      : courier->UploadExplained(count, files, logText.c_str(), logType.c_str(),
                                                 explanation.c_str());
  if (files != nullptr) courier->FreeFileList(files);
  return accepted;
}

void ReportUploader::Release() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Courier::IUploadFile* courier = m_pInstance.exchange(nullptr)) courier->Release();
  if (void* library = m_hLibrary.exchange(nullptr)) platform::FreeModule(library);
}

}  // namespace cg
