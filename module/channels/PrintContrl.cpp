#include "channels/PrintContrl.h"

#include <sys/stat.h>

#include <exception>

#include "channels/DecisionReply.h"
#include "ledger/SendCountLedger.h"
#include "platform/Conversion.h"
#include "platform/Locale.h"
#include "scaninput/ScanObjectSet.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

namespace cg {
namespace {

constexpr const char* kNoFile = "NO FILE";

// The job's UTF-16LE text up to its first NUL, with every CR LF pair removed.
std::u16string PrintedText(const uint8_t* bytes, uint32_t length) {
  std::u16string text;
  if (bytes == nullptr) return text;
  text.reserve(length / 2);
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    char16_t c = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (c == u'\0') break;
    text.push_back(c);
  }
  size_t pos = 0;
  while ((pos = text.find(u"\r\n", pos)) != std::u16string::npos) text.erase(pos, 2);
  return text;
}

}  // namespace

CPrintContrl::CPrintContrl(PolicyStore* store) {
  m_pPolicyStore = store;
  m_strChannelName = "print";
  m_strFileName = "\xB4\xF2\xD3\xA1\xCD\xA8\xB5\xC0";  // 打印通道 in code page 936
}

uint32_t CPrintContrl::HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                                     const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                                     uint32_t* replyLength) {
  (void)command;
  try {
    Handle(first, firstLength, second, secondLength, reply, replyLength);
  } catch (...) {
    LogLine(kLogFailure, std::string_view("[dlp][channelguard][print] catch an exception."));
  }
  return 0;
}

void CPrintContrl::Handle(const uint8_t* first, uint32_t firstLength, const uint8_t* second,
                          uint32_t secondLength, uint8_t* reply, uint32_t* replyLength) {
  // The command keeps its own engine reference for the whole scan; a record too long to read
  // does not pass unread.
  std::shared_ptr<CPolicyEngine> engine;
  RequestMap request;
  if (!BeginCommand(first, firstLength, reply, replyLength, "[dlp][channelguard][print]", &engine,
                    &request)) {
    return;
  }
  const std::string title = request["dest_file"];
  const std::string source = request["source_file"];
  // 打印控制，源文件名:[...],打印标题:[...]
  LogLine(kLogRoutine,
          "\xE6\x89\x93\xE5\x8D\xB0\xE6\x8E\xA7\xE5\x88\xB6\xEF\xBC\x8C\xE6\xBA\x90"
          "\xE6\x96\x87\xE4\xBB\xB6\xE5\x90\x8D:[" +
              source + "],\xE6\x89\x93\xE5\x8D\xB0\xE6\xA0\x87\xE9\xA2\x98:[" + title + "]");
  const bool textForm = source == kNoFile;
  if (textForm) {
    // 打印控制，未找打打印文件
    LogLine(kLogRoutine, std::string_view("\xE6\x89\x93\xE5\x8D\xB0\xE6\x8E\xA7\xE5\x88\xB6\xEF\xBC"
                                          "\x8C\xE6\x9C\xAA\xE6\x89\xBE\xE6\x89\x93\xE6\x89\x93\xE5"
                                          "\x8D\xB0\xE6\x96\x87\xE4\xBB\xB6"));
  }

  CScanObjectSet objects;
  objects.AddChannel("PRINT", "");
  std::u16string text;  // outlives the scan: the text property points into it
  std::string path;
  VerdictProbe probe;

  if (!textForm) {
    uint32_t size = vndlp::common::kSizeUnknown;
    std::shared_ptr<platform::CallerFile> file;
    switch (m_sourceFiles.Check(source, request, &path, &size, &file)) {
      case SourceFileStep::kBlock: WriteDecisionReply(reply, replyLength, kDecisionBlock); return;
      case SourceFileStep::kPass: WriteDecisionReply(reply, replyLength, kDecisionPass); return;
      case SourceFileStep::kScan: break;
    }
    // The document is digested once: the released-files gate and the verdict cache share it.
    probe = VerdictProbe::ForFile(m_strChannelName, "PRINT", "", path, file, size);
    // A released document passes unscanned, and one use is taken off its grant.
    if (m_releasedFiles.Pass(path, file != nullptr ? file->fd() : -1, probe.WholeFile())) {
      WriteDecisionReply(reply, replyLength, kDecisionPass);
      return;
    }
    probe.SetRootFile(&SourceFileGate::AddSourceFile(objects, path, size, file));
  } else {
    text = PrintedText(second, secondLength);
    bool report = false;
    if (IsBigContent(secondLength, &report)) {
      if (report) BigFileReleaseReport(request, {_LogFileEntry{"", second, secondLength}});
      LogLine(kLogRoutine,
              std::string_view("[dlp][channelguard][print] this is a big file,no scan."));
      return;
    }
    objects.AddText(vndlp::common::kKindTextContent, text.data(),
                    uint32_t(text.size() * sizeof(char16_t)), "utf-16le");
    probe = VerdictProbe::ForText(m_strChannelName, "PRINT", "", text.data(),
                                  text.size() * sizeof(char16_t));
  }
  if (AnsweredFromCache(probe, engine)) {
    WriteDecisionReply(reply, replyLength, kDecisionPass);
    return;
  }

  WriteDecisionReply(reply, replyLength,
                     ScanAndDecide(engine, objects, request, probe, "[dlp][channelguard][print]"));
}

}  // namespace cg
