/*
 * Builds the JSON text of an incident record, from the engine's result trees or from a plain list
 * of files, and looks up the severity name of an output. Both forms take the same path:
 * StartRecord opens the text, GetBaseInfoJson adds the base fields, the form adds its own, and
 * FinishRecord closes, logs and copies it. File names, hashes, details and the two "_ext" objects
 * are built as JSON texts of their own and stored as string values, so a reader parses them a
 * second time. In the scan form one loop over the trees gathers files, details and rule hits,
 * which are written after it.
 */
#include "incident/EdlpLog.h"

#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>

#include "sections/SettingsBlock.h"
#include "incident/DebugCopy.h"
#include "incident/RuleHits.h"
#include "policy/ScanResultInspection.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "support/BoundedJson.h"

namespace cg {
namespace {

using vndlp::common::CVnBase;
using vndlp::common::CVnEmbedFile;
using vndlp::common::kKindEmbedFile;
using vndlp::common::kKindRootFile;
using vndlp::policyengine::CVnResult;
using vndlp::policyengine::CVnTargetResult;

// Held as UTF-8 bytes; GetSeverityName converts it to code page 936 before answering.
const char kUndefinedSeverity[] = "\xE6\x9C\xAA\xE5\xAE\x9A\xE4\xB9\x89";  // 未定义

void Log(int level, std::string_view line) { LogLine(level, line); }

// The leading base-10 number of `text` as the C library reads it (blanks, a sign, digits);
// `noNumber` when there are no digits. Out-of-range values are clamped.
int64_t LeadingInt64(const std::string& text, int64_t noNumber) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  // strtoll leaves `end` at `begin` when it converts nothing: "12ab" gives 12, "ab" gives
  // noNumber.
  return end == begin ? noNumber : int64_t(value);
}

// `atoi` without its undefined behaviour: the leading number, clamped to 32 bits; 0 when none.
int32_t Atoi(const std::string& text) {
  // The range is tested on the 64-bit value before the cast, so "3000000000" gives 2147483647 and
  // not a wrapped negative number.
  int64_t value = LeadingInt64(text, 0);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

// A pretty writer over its own buffer, indented as the record.
struct NestedWriter {
  NestedWriter() : writer(buffer) { writer.SetIndent(' ', kIndentSpaces); }
  // Takes the text as it stands, so the outermost array or object must be ended first or the JSON
  // is cut short.
  std::string Text() const { return std::string(buffer.GetString(), buffer.GetSize()); }
  // Declared before `writer`, which writes into it and so needs it built first and destroyed last.
  rapidjson::StringBuffer buffer;
  LogWriter writer;
};

// A null root counts as no hit, so the answer of RootOf can be passed in unchecked.
bool IsHit(const CVnResult* root) {
  return root != nullptr && root->GetState() == vndlp::policyengine::VSR_TRUE;
}

// A null root, or one that is not a CVnTargetResult, gives level 0, which is then looked up in the
// severity table like any other level.
int SeverityLevel(const CVnResult* root) {
  const auto* target = dynamic_cast<const CVnTargetResult*>(root);
  return target != nullptr ? target->GetSeverityLevel() : 0;
}

// The answer points into `entries`, so the vector must outlive its use; callers keep it in a named
// local for that. When two entries share a number, the first wins.
const SeverityEntry* FindSeverity(const std::vector<SeverityEntry>& entries, int64_t level) {
  for (const SeverityEntry& entry : entries) {
    if (int64_t(entry.number) == level) return &entry;
  }
  return nullptr;
}

// The first node of the list is taken as the tree's root; an empty tree has no front node and
// gives null.
const CVnResult* RootOf(const vndlp::wrapper::CVnResultTree& tree) {
  return tree.Empty() ? nullptr : tree.GetNodeList().front().m_value;
}

// One "-1" per file keeps this list as long as the file lists of the record: two files give ["-1",
// "-1"].
std::list<std::string> DownloadUrls(size_t files) { return std::list<std::string>(files, "-1"); }

// Size of the file at a path of the process's code page; 0 when it cannot be found.
uint64_t FileSize(const std::string& narrowPath) {
  struct stat st {};
  // stat is given the UTF-8 form of the path. A result of 0 can mean an empty file as well as one
  // that was not found.
  if (narrowPath.empty() || ::stat(AnsiToUtf8(narrowPath).c_str(), &st) != 0) return 0;
  return uint64_t(st.st_size);
}

// Leaves the object and its "fields" array open for the field writers; FinishRecord closes them in
// reverse order.
void StartRecord(LogWriter& writer) {
  writer.SetIndent(' ', kIndentSpaces);
  writer.StartObject();
  writer.Key("fields");
  writer.StartArray();
}

std::string FinishRecord(LogWriter& writer, const rapidjson::StringBuffer& buffer) {
  writer.EndArray();
  writer.EndObject();
  std::string text(buffer.GetString(), buffer.GetSize());
  Log(kLogFailure, "CEdlpLog::PackageLog Log Json =  " + text);
  // The answer is ignored: the record is returned whether or not the copy was written.
  WriteDebugCopy(text);
  return text;
}

void WriteSeverity(LogWriter& writer, const CVnResult* hitResult,
                   const std::list<_DlpActionItem>& chosenActions, int32_t actionCode,
                   const SettingsBlock& settings) {
  // The flag is written here with the severity, so a scan record without a hit tree has neither.
  WriteSingleInteger(writer, "opt_flag", CEdlpLog::OptFlag(chosenActions, actionCode));
  const int level = SeverityLevel(hitResult);
  WriteSingleInteger(writer, "severity", level);
  const std::vector<SeverityEntry> entries = settings.SeverityEntries();
  if (const SeverityEntry* entry = FindSeverity(entries, level)) {
    WriteSingleString(writer, "severity_name", entry->name);
    WriteSingleInteger(writer, "severity_weight", entry->weight);
    return;
  }
  // With no table entry the name and weight are still written, as "" and -1, so the set of fields
  // does not depend on the settings.
  WriteSingleString(writer, "severity_name", "");
  WriteSingleInteger(writer, "severity_weight", -1);
  Log(kLogFailure, "CEdlpLog::GetSeverity  Error ");
}

}  // namespace

// A positive action code wins outright. Otherwise the walk starts from 1 and each chosen action
// replaces the value until it reaches 3 or more. Order therefore matters: chosen types 2, 3, 1
// stop at 3, while 2 followed by 1 gives 1, not the larger of the two.
int32_t CEdlpLog::OptFlag(const std::list<_DlpActionItem>& chosenActions, int32_t actionCode) {
  if (actionCode > 0) return actionCode;
  int32_t value = 1;
  for (const _DlpActionItem& action : chosenActions) {
    if (value >= 3) break;
    if (action.iChosen != 0) value = action.iActionType;
  }
  return value;
}

std::string CEdlpLog::GetKeyValueEx(const std::string& key) {
  NSFRAMEWORK::SimpleString value;
  // This text and the code -1 are set beforehand so that a missing interface falls through to the
  // failure log below with a message of its own.
  NSFRAMEWORK::SimpleString message(u"internal init pointer failed");
  Base::KORRESULT code = -1;
  auto external = GetModuleInterface<NSFRAMEWORK::IFrameworkExternal>(
      kModuleFrameworkExternal, NSFRAMEWORK::IID_IFrameworkExternal);
  if (external) {
    // Drops the preset text, so that a failing call is logged with what the call itself reports.
    message.Clear();
    code = external->GetKeyValueEx("master", key.c_str(), &value, &message);
  }
  // Only code 0 is success. A stored empty value also answers "", so callers cannot tell it from a
  // failure.
  if (code == 0) {
    std::string text = Utf16ToUtf8(value.str());
    Log(kLogFailure, "GetKeyValueEx success, key=" + key + ", value=" + text);
    return text;
  }
  Log(kLogFailure, "GetKeyValueEx failed, key= " + key + ", code=" + std::to_string(code) +
                       ", msg=" + Utf16ToUtf8(message.str()));
  return "";
}

void CEdlpLog::GetBaseInfoJson(LogWriter& writer, const RequestMap& request) {
  std::string eventId = platform::UuidToString(platform::CreateUuid());
  // A UUID text has 36 characters, four of them dashes, so 32 must remain. Any other length is
  // treated as a failed creation, and "event_id" is then written empty.
  eventId.erase(std::remove(eventId.begin(), eventId.end(), '-'), eventId.end());
  if (eventId.size() != 32) {
    Log(kLogFailure, "CEdlpLog::GetBaseInfoJson UuidCreate Failed ");
    eventId.clear();
  }
  WriteSingleString(writer, "event_id", eventId);
  // Whole seconds scaled to nanoseconds, for example 1700000000 to 1700000000000000000. The cast
  // comes first so that the product is computed in 64 bits.
  WriteSingleInt64(writer, "create_time", int64_t(std::time(nullptr)) * 1000000000);
  // An asset number that is missing, empty or without leading digits is recorded as -1.
  auto assetNumber = [this](const char* key) {
    std::string text = GetKeyValueEx(key);
    return text.empty() ? int64_t(-1) : LeadingInt64(text, -1);
  };
  WriteSingleInt64(writer, "asset_oid", assetNumber("asset_oid"));
  WriteSingleInt64(writer, "asset_id", assetNumber("asset_id"));
  WriteSingleString(writer, "client_id", GetKeyValueEx("client_id"));
  std::string account;
  {
    // The value is itself a JSON text. If it does not parse, is not an object or has no string
    // "user_name", the account stays empty and the field is still written.
    std::string infos = GetKeyValueEx("user_infos");
    rapidjson::Document doc;
    if (ParseBoundedJson(infos, &doc).ok() && doc.IsObject()) {
      auto name = doc.FindMember("user_name");
      if (name != doc.MemberEnd() && name->value.IsString()) {
        account.assign(name->value.GetString(), name->value.GetStringLength());
      }
    }
  }
  WriteSingleString(writer, "login_account", account);

  // The first value of a name stays (emplace keeps it).
  std::map<std::string, std::string> source;
  // Both maps are sorted by name, so the members come out in name order and not in the order of
  // the request.
  std::map<std::string, std::string> destination;
  // Plain fields are written at once, in the order of the request, while source and destination
  // values are collected for the two nested objects. A name that matches no branch is left out of
  // the record.
  for (const auto& [key, value] : request) {
    if (key == "event_time") {
      // A time without leading digits is recorded as 0.
      WriteSingleInt64(writer, key, LeadingInt64(value, 0));
    } else if (key == "channel_id" || key == "channelitem_id") {
      WriteSingleInteger(writer, key, Atoi(value));
    } else if (key == "process_name" || key == "dest_ip") {
      WriteSingleString(writer, key, value);
    } else if (key == "from_email") {
      source.emplace(key, value);
    } else if (key == "sourceapp_account") {
      source.emplace("app_account", value);
    } else if (key == "sourceapp_nickname") {
      source.emplace("app_nickname", value);
    } else if (key == "sendto_email" || key == "copyto_email" || key == "bindto_email" ||
               key == "dest_port" || key == "dest_file" || key == "dest_url" ||
               key == "printing_machine") {
      destination.emplace(key, value);
    } else if (key == "destapp_account") {
      destination.emplace("app_account", value);
    } else if (key == "destapp_nickname") {
      destination.emplace("app_nickname", value);
    }
  }
  // Written even when nothing was collected, so the field then holds an empty object as its text.
  NestedWriter sourceText;
  sourceText.writer.StartObject();
  for (const auto& [name, value] : source) {
    sourceText.writer.Key(name.c_str(), rapidjson::SizeType(name.size()));
    WriteText(sourceText.writer, value);
  }
  sourceText.writer.EndObject();
  WriteSingleString(writer, "source_ext", sourceText.Text());
  NestedWriter destinationText;
  destinationText.writer.StartObject();
  for (const auto& [name, value] : destination) {
    destinationText.writer.Key(name.c_str(), rapidjson::SizeType(name.size()));
    // The port is the one member written as a number: "8080" becomes 8080, and a text without
    // digits becomes 0.
    if (name == "dest_port") {
      destinationText.writer.Int64(Atoi(value));
    } else {
      WriteText(destinationText.writer, value);
    }
  }
  destinationText.writer.EndObject();
  WriteSingleString(writer, "dest_ext", destinationText.Text());
}

// Reads its own settings and writes the same fields as the scan form, which calls WriteSeverity
// directly with the settings it has already read.
void CEdlpLog::GetSeverity(LogWriter& writer, const CVnResult* hitResult,
                           const std::list<_DlpActionItem>& chosenActions, int32_t actionCode) {
  SettingsBlock settings;
  ReadSettingsBlock(&settings);
  WriteSeverity(writer, hitResult, chosenActions, actionCode, settings);
}

int CEdlpLog::GetInFileInfo(const vndlp::wrapper::CVnContentTree& contentTree, int fragmentIndex,
                            _LogFileCollections* files) {
  const auto& nodes = contentTree.GetNodeList();
  // Must come before the clamp below, where size() - 1 would wrap around for an empty list.
  if (nodes.empty()) return 0;
  // With 3 nodes, index 5 gives node 2 and index -1 gives node 0.
  size_t index = fragmentIndex < 0 ? 0 : std::min(size_t(fragmentIndex), nodes.size() - 1);
  const CVnBase* object = nodes[index].m_value;
  if (object == nullptr || (object->kind != kKindRootFile && object->kind != kKindEmbedFile)) {
    return 0;
  }
  const CVnEmbedFile* root = nullptr;
  uint64_t size = 0;
  if (object->level == vndlp::common::kLevelEmbedded ||
      object->level == vndlp::common::kLevelDeeper) {
    // Found inside a file: climb to the root file that holds it.
    int parent = nodes[index].m_iParent;
    // The climb follows parent indices and stops before 0, so node 0 is never taken as the holder.
    // The upper bound guards the vector access against a parent index outside the list.
    while (parent > 0 && size_t(parent) < nodes.size()) {
      const CVnBase* up = nodes[size_t(parent)].m_value;
      if (up == nullptr) break;
      if (up->kind == kKindRootFile && up->level == vndlp::common::kLevelCaller) {
        root = dynamic_cast<const CVnEmbedFile*>(up);
        break;
      }
      // Only embedded levels are climbed through. Another level ends the walk without a root, and
      // the file is not recorded.
      if (up->level != vndlp::common::kLevelEmbedded) break;
      parent = nodes[size_t(parent)].m_iParent;
    }
    if (root != nullptr) {
      // 32-bit, widened without sign; a caller that did not know the size leaves it to the file.
      size = root->size != vndlp::common::kSizeUnknown ? root->size : FileSize(root->path);
    }
  } else if (object->kind == kKindRootFile) {
    root = dynamic_cast<const CVnEmbedFile*>(object);
    if (root != nullptr) size = FileSize(root->path);  // what the file system says now
  }
  // Reached without a root when the climb found none, when an object at another level is not a
  // root file, or when the cast failed.
  if (root == nullptr) return 0;
  const std::string utf8Path = AnsiToUtf8(root->path);
  // Several trees may hit inside one file. The converted path identifies it, so the second hit
  // answers 0 and adds no entry.
  for (const std::string& known : files->positions) {
    if (known == utf8Path) return 0;
  }
  if (root->path.empty()) {
    Log(kLogFailure, "CEdlpLog::GetInFileInfo file path is null");
    return 0;
  }
  // A text already stored with the root is used as its hash; the file is read only when that is
  // empty.
  std::string md5 = root->extraText;
  if (md5.empty()) Md5OfFile(utf8Path, &md5);
  // The four collections grow together, so entry n of each describes the same file. Any new early
  // return belongs above this point, or the lists lose their pairing.
  WriteText(*files->md5s, md5);
  WriteText(*files->names, platform::BaseName(utf8Path));
  files->positions.push_back(utf8Path);
  files->sizes.push_back(int64_t(size));
  return 1;
}

std::string CEdlpLog::PackageLog(const vndlp::wrapper::CVnOutput& output, RequestMap request,
                                 const std::list<_DlpActionItem>& chosenActions,
                                 const NameMap& nameMap, int32_t actionCode,
                                 const std::string& permitReason) {
  const vndlp::wrapper::CVnResultTrees& trees = output.GetResultTrees();
  const vndlp::wrapper::CVnContentTree& content = output.GetExtractContentTree();
  const vndlp::wrapper::CVnPolicyTree& policy = output.GetPolicyTree();
  // Checked before anything is written, so this case leaves no record text, no log of one and no
  // debug copy.
  if (trees.empty()) {
    Log(kLogFailure, "CEdlpLog::PackageLog result_trees Size Is Null \n");
    return "";
  }
  // An empty content or policy tree is only logged. The record goes on, and with no content nodes
  // GetInFileInfo adds no files.
  if (content.Empty()) Log(kLogFailure, "CEdlpLog::PackageLog Content_tree  Size Is Null \n");
  if (policy.Empty()) Log(kLogFailure, "CEdlpLog::PackageLog policy_tree  Size Is Null \n");

  m_strPermitReason = permitReason;
  rapidjson::StringBuffer buffer;
  LogWriter writer(buffer);
  StartRecord(writer);
  GetBaseInfoJson(writer, request);

  SettingsBlock settings;
  ReadSettingsBlock(&settings);
  Log(kLogFailure, "CEdlpLog::PackageLog Log Fragments:" + std::to_string(settings.LogFragments()));

  NestedWriter names, md5s;
  names.writer.StartArray();
  md5s.writer.StartArray();
  _LogFileCollections files;
  // GetInFileInfo writes through these pointers, so both arrays must stay open until the loop is
  // over.
  files.names = &names.writer;
  files.md5s = &md5s.writer;
  rapidjson::StringBuffer detailsBuffer;
  CompactWriter details(detailsBuffer);
  details.StartArray();
  TreeLogs logs;  // the summary holds every context text of the record, for its readers to come
  size_t fileCount = 0;
  bool severityWritten = false;

  int fragment = 1;
  for (const vndlp::wrapper::CVnResultTree& tree : trees) {
    // Counts from 1 and advances before the skips below, so a tree keeps the number of its place:
    // if the first tree is empty and the second hits, the second has index 2.
    const int index = fragment++;
    if (tree.Empty()) {
      Log(kLogFailure, "CEdlpLog::PackageLog result_tree size is 0");
      continue;
    }
    const CVnResult* root = RootOf(tree);
    if (!IsHit(root)) {
      Log(kLogFailure, "CEdlpLog::PackageLog Not Hit");
      continue;
    }
    // The first hit tree alone decides the severity fields; later hits add files, details and rule
    // hits only.
    if (!severityWritten) {
      WriteSeverity(writer, root, chosenActions, actionCode, settings);
      severityWritten = true;
    }
    // Adds 1 only for a newly recorded file, so three hit trees in two files give 2, the length of
    // the file lists.
    fileCount += size_t(GetInFileInfo(content, index, &files));
    // The summary is moved in and assigned back, so it is carried from one hit tree to the next,
    // while the details go into the shared open array.
    logs = GetTreeLogs({index, tree, policy, content, nameMap, settings.LogFragments()},
                       std::move(logs), &details);
  }

  // The arrays must be ended before Text() is called below, since it copies the buffer as it is.
  names.writer.EndArray();
  md5s.writer.EndArray();
  WriteValueString(writer, "file_postions", files.positions);
  WriteSingleString(writer, "file_names", names.Text());
  WriteSingleString(writer, "file_md5s", md5s.Text());
  WriteValueInt64(writer, "file_sizes", files.sizes);
  details.EndArray();
  // Hit count and rule fields are computed from the summary, so they must follow the whole loop.
  WriteSingleInteger(writer, "hit_number", HitNumber(logs.hits));
  WriteRuleFields(writer, logs.contents, logs.hits, nameMap);
  WriteSingleString(writer, "permit_reason", m_strPermitReason);
  // A decision on part of the content says so, with what could not be read.
  if (output.IsScanIncomplete())
    WriteSingleString(writer, "scan_incomplete", IncompleteReasonText(output));
  // The details are a compact JSON array stored as one string; the view is used at once, while its
  // buffer is still alive.
  WriteSingleString(writer, "details",
                    std::string_view(detailsBuffer.GetString(), detailsBuffer.GetSize()));
  WriteSingleInteger(writer, "cachet_count", 0);
  WriteValueString(writer, "cachet", {});
  WriteValueString(writer, "file_download_urls", DownloadUrls(fileCount));
  WriteSingleInteger(writer, "is_plus", settings.IsPlus());
  return FinishRecord(writer, buffer);
}

std::string CEdlpLog::PackageLog(RequestMap request, const std::list<_LogFileEntry>& files,
                                 const std::string& permitReason) {
  // The empty incomplete reason keeps "scan_incomplete" out of the record, and 1 is the fixed
  // "opt_flag".
  return PackageFileList(std::move(request), files, permitReason, "", 1);
}

std::string CEdlpLog::PackageIncompleteLog(RequestMap request,
                                           const std::list<_LogFileEntry>& files,
                                           const std::string& reason, int32_t optFlag) {
  // The permit reason is passed empty, and that field is still written, with an empty value.
  return PackageFileList(std::move(request), files, "", reason, optFlag);
}

std::string CEdlpLog::PackageFileList(RequestMap request, const std::list<_LogFileEntry>& files,
                                      const std::string& permitReason,
                                      const std::string& incompleteReason, int32_t optFlag) {
  m_strPermitReason = permitReason;
  rapidjson::StringBuffer buffer;
  LogWriter writer(buffer);
  StartRecord(writer);
  GetBaseInfoJson(writer, request);

  SettingsBlock settings;
  ReadSettingsBlock(&settings);
  // Only logged: this form has no details field, so the rest of the record is the same.
  if (settings.LogFragments() == 0) {
    Log(kLogFailure, "CEdlpLog::PackageLog Log Fragments Is 0 : Not Get Log Detail ");
  }

  NestedWriter names, md5s;
  names.writer.StartArray();
  md5s.writer.StartArray();
  std::list<std::string> positions;
  std::list<int64_t> sizes;
  // Each entry is recorded, also when a path occurs twice, unlike in the scan form.
  for (const _LogFileEntry& file : files) {
    std::string md5;
    uint64_t size = 0;
    // The pointer decides, not the length: an image of 0 bytes is still hashed from memory and the
    // path is not opened.
    if (file.pImage != nullptr) {
      md5 = Md5OfBuffer(file.pImage, file.uImageSize);
      size = file.uImageSize;
    } else {
      Md5OfFile(AnsiToUtf8(file.strPath), &md5);
      size = FileSize(file.strPath);
    }
    // A size given by the caller overrides the one found above, and 0 counts as given; only a
    // negative value leaves it alone.
    if (file.iSize >= 0) size = uint64_t(file.iSize);
    // A file known by its own name (a mail attachment) is named so, not by the copy it came in.
    const std::string& shown = file.strName.empty() ? file.strPath : file.strName;
    WriteText(md5s.writer, md5);
    positions.push_back(AnsiToUtf8(shown));
    WriteText(names.writer, AnsiToUtf8(platform::BaseName(shown)));
    sizes.push_back(int64_t(size));
  }
  names.writer.EndArray();
  md5s.writer.EndArray();
  WriteValueString(writer, "file_postions", positions);
  WriteSingleString(writer, "file_names", names.Text());
  WriteSingleString(writer, "file_md5s", md5s.Text());
  WriteValueInt64(writer, "file_sizes", sizes);
  WriteSingleString(writer, "permit_reason", m_strPermitReason);
  if (!incompleteReason.empty()) WriteSingleString(writer, "scan_incomplete", incompleteReason);

  WriteSingleInteger(writer, "severity", 0);
  const std::vector<SeverityEntry> entries = settings.SeverityEntries();
  // Level 0 goes through the same table, so its name and weight come from the settings, with ""
  // and -1 when the table has no such entry.
  if (const SeverityEntry* entry = FindSeverity(entries, 0)) {
    // The record is UTF-8 throughout: the name goes in as stored, as in the scan form.
    WriteSingleString(writer, "severity_name", entry->name);
    WriteSingleInteger(writer, "severity_weight", entry->weight);
  } else {
    WriteSingleString(writer, "severity_name", "");
    WriteSingleInteger(writer, "severity_weight", -1);
  }
  WriteSingleInteger(writer, "opt_flag", optFlag);
  WriteValueString(writer, "file_download_urls", DownloadUrls(files.size()));
  return FinishRecord(writer, buffer);
}

std::string CEdlpLog::GetSeverityName(const vndlp::wrapper::CVnOutput& output) {
  const vndlp::wrapper::CVnResultTrees& trees = output.GetResultTrees();
  if (trees.empty()) {
    Log(kLogFailure, "CEdlpLog::PackageLog result_trees Size Is Null \n");
    return Utf8ToCp936(kUndefinedSeverity);
  }
  SettingsBlock settings;
  ReadSettingsBlock(&settings);
  const std::vector<SeverityEntry> entries = settings.SeverityEntries();
  for (const vndlp::wrapper::CVnResultTree& tree : trees) {
    if (tree.Empty()) continue;
    const CVnResult* root = RootOf(tree);
    if (!IsHit(root)) {
      Log(kLogFailure, "CEdlpLog::PackageLog Not Hit~ \n");
      continue;
    }
    // A hit whose level is not in the table does not end the search. With hits of levels 7 (not in
    // the table) and 2 (in it), this answers the name of 2, while the scan record holds severity 7
    // with an empty name.
    if (const SeverityEntry* entry = FindSeverity(entries, SeverityLevel(root))) {
      return Utf8ToCp936(entry->name);
    }
  }
  return Utf8ToCp936(kUndefinedSeverity);
}

}  // namespace cg
