#include "channels/FileScanCtrl.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>

#include "channels/PrintContrl.h"
#include "sections/SwitchBlock.h"
#include "incident/EdlpLog.h"
#include "kor/KORModules.h"
#include "platform/LastError.h"
#include "platform/Locale.h"
#include "policy/ScanResultInspection.h"
#include "scaninput/ScanObjectSet.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "support/BoundedJson.h"

namespace cg {
namespace {

constexpr int kPasswordRefused = 0;

void Log(int level, const std::string& tail) {
  LogLine(level, "[dlp][channelguard][filescan] " + tail);
}

bool IsKeptField(const rapidjson::Value& element) {
  if (!element.IsObject()) return false;
  auto name = element.FindMember("name");
  if (name == element.MemberEnd() || !name->value.IsString()) return false;
  const std::string_view text(name->value.GetString(), name->value.GetStringLength());
  return text == "severity_name" || text == "matchrule_name" || text == "matchrule_number";
}

}  // namespace

CFileScanCtrl::CFileScanCtrl(PolicyStore* store) {
  m_pPolicyStore = store;
  m_strChannelName = "filescan";
  m_strFileName.clear();
  m_archive.Init();  // an inspector that is not ready treats no file as an archive
}

uint32_t CFileScanCtrl::HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                                      const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                                      uint32_t* replyLength) {
  (void)second;
  (void)secondLength;
  try {
    Handle(command, first, firstLength, reply, replyLength);
  } catch (...) {
    Log(kLogFailure, "catch an exception.");
  }
  return 0;
}

void CFileScanCtrl::Handle(uint32_t command, const uint8_t* first, uint32_t firstLength,
                           uint8_t* reply, uint32_t* replyLength) {
  std::shared_ptr<CPolicyEngine> engine = GetEngine();  // held for the whole scan
  if (engine == nullptr) {
    Log(kLogFailure, "failed to get the policy engine.");
    return;
  }
  RequestMap request;
  if (!ParseRequestJson(first, firstLength, &request)) Log(kLogFailure, "failed to get the map.");
  if (command != 7) {
    Log(kLogFailure, "error type:" + std::to_string(command));
    return;
  }
  const std::u16string channel16 = CommonConfigString(u"dlp", u"scan_channel");
  if (channel16.empty()) {
    Log(kLogFailure, "Get common config value fail, [module, key]:[dlp, scan_channel].");
    return;
  }
  const std::string channel = Utf16ToMultiByte(channel16, platform::CP_THREAD_ACP);
  const std::string source = request["source_file"];
  Log(kLogRoutine, "file scan ctrl,channel:[" + channel + "],file:" + source);

  // The file is opened once, as the dispatching process: one it could not read itself, or one
  // that is not a regular file, is not read for it: no reply.
  std::shared_ptr<platform::CallerFile> file;
  if (!source.empty()) {
    file = platform::CallerFile::Open(source);
    if (file->status() == platform::CallerFileStatus::kDenied) {
      Log(kLogFailure, "the caller may not read " + source + ", not scanned.");
      return;
    }
    if (file->status() == platform::CallerFileStatus::kNotRegular) {
      Log(kLogFailure, source + " is " + file->TypeText() + ", not a regular file: not scanned.");
      return;
    }
    if (file->status() == platform::CallerFileStatus::kMissing) {
      Log(kLogFailure, source + " does not exist, not scanned.");
      return;
    }
    if (!file->opened()) {
      Log(kLogFailure,
          source + " cannot be opened (" + std::strerror(file->error()) + "), not scanned.");
      return;
    }
    uint64_t mapped = 0;
    if (file->size() > 0 && file->Bytes(&mapped) == nullptr) {
      Log(kLogFailure, source + " cannot be read, not scanned.");
      return;
    }
  }

  CScanObjectSet objects;
  objects.AddChannel(channel, request["process_name"]);
  // The outcome of the password step does not stop the scan: a refused or wrong password scans
  // the archive as it is.
  std::string password = UnlockEncryptedArchive(source, file != nullptr ? file->fd() : -1);
  VerdictProbe probe;
  if (!source.empty()) {
    const uint32_t size =
        file != nullptr
            ? uint32_t(std::min<uint64_t>(file->size(), vndlp::common::kSizeUnknown - 1))
            : vndlp::common::kSizeUnknown;
    const std::string path = PrepareSourcePath(source);
    vndlp::common::CVnRootFile& root = SourceFileGate::AddSourceFile(objects, path, size, file);
    if (!password.empty()) {
      root.SetPassword(password);
    } else {
      // What an archive's password opens is not part of the key: such a scan is neither asked
      // nor kept.
      probe = VerdictProbe::ForFile(m_strChannelName, channel, request["process_name"], path, file,
                                    size);
      probe.SetRootFile(&root);
    }
  }
  for (char& c : password) c = '\0';  // the root file keeps its own copy for the scan
  password.clear();
  // Clean content known from before gets the clean answer: no reply text.
  if (AnsweredFromCache(probe, engine)) return;

  vndlp::wrapper::CVnInput input(engine->Builder(), false);
  objects.FillInput(input);
  vndlp::wrapper::CVnOutput output(engine->Builder());
  output.SetExplain(true);  // the explanation stays beside the incident
  const int result = engine->Engine()->Scan(&input, &output);
  if (result == -1) {
    Log(kLogFailure, "scan content fail." + std::to_string(result));
    return;
  }
  probe.NameFileMd5(output);
  HitStep(output, request, reply, replyLength);
  // A pass here is only a scan that hit nothing; KeepIfClean checks that again on the output.
  KeepIfClean(probe, engine, output, kDecisionPass);
}

std::string CFileScanCtrl::UnlockEncryptedArchive(const std::string& utf8Path, int fd) {
  const SwitchReading reading = ReadPromptSwitch();
  if (!reading.mapped) {
    Log(kLogFailure, "get policy fail:" + std::to_string(platform::GetLastError()));
    return std::string();
  }
  Log(kLogRoutine, "GetEncryptedPackagePopupStatus:" + std::to_string(reading.value));
  if (reading.value == 0) return std::string();

  std::lock_guard<std::mutex> archive(m_archiveLock);
  if (!m_archive.IsArchiveCandidate(utf8Path, fd)) return std::string();
  if (!m_archive.GetIsEncrypt()) {
    m_archive.CloseArchive();
    return std::string();
  }
  std::string given;
  const int action = m_archive.AskForPassword(&given);
  m_archive.ClearPassword();  // the command keeps its own copy
  std::string proved;
  if (action != kPasswordRefused && m_archive.TestPassword(given)) proved = given;
  for (char& c : given) c = '\0';
  m_archive.CloseArchive();
  return proved;
}

bool CFileScanCtrl::CutHitRecord(const std::string& record, std::string* cut) {
  rapidjson::Document doc;
  if (!ParseBoundedJson(record, &doc).ok() || !doc.IsObject()) return false;
  auto fields = doc.FindMember("fields");
  if (fields == doc.MemberEnd() || !fields->value.IsArray()) return false;
  rapidjson::Value& list = fields->value;
  for (auto it = list.Begin(); it != list.End();) {
    it = IsKeptField(*it) ? it + 1
                          : list.Erase(it);  // the next element takes the removed one's place
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  cut->assign(buffer.GetString(), buffer.GetSize());
  return true;
}

void CFileScanCtrl::HitStep(const vndlp::wrapper::CVnOutput& output, const RequestMap& request,
                            uint8_t* reply, uint32_t* replyLength) {
  std::shared_ptr<const NameMap> names;
  std::shared_ptr<const RuleActionList> ruleActions;
  if (m_pPolicyStore != nullptr) m_pPolicyStore->GetActionsAndNames(&names, &ruleActions);
  if (names == nullptr) Log(kLogFailure, "scanend:get name mapping or action list failed.");
  const NameMap noNames;
  const NameMap& nameMap = names != nullptr ? *names : noNames;
  _ScanResultPair pair{&output, ruleActions.get()};
  if (IsHit(pair) != kHit) return;
  bool sync = false;
  std::list<_DlpActionItem> chosen;
  CollectActions(pair, nameMap, &sync, &chosen);
  Log(kLogRoutine, "file scan hit. Sync:" + std::to_string(sync ? 1 : 0));

  CEdlpLog log;
  const std::string record = log.PackageLog(output, request, chosen, nameMap, -1, "");
  std::string cut;
  if (!CutHitRecord(record, &cut)) return;
  if (reply != nullptr && replyLength != nullptr && cut.size() <= *replyLength) {
    std::memcpy(reply, cut.data(), cut.size());
  }
}

}  // namespace cg
