// Arbitrary bytes into one content extractor (chosen at build time by CG_FUZZ_EXTRACTOR): it must
// answer, within the limits, without crashing, hanging or leaking, and whatever it hands on must
// be bounded: texts within the text limit and valid UTF-8 where the extractor promises it, files
// within the file limit.
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utf8.h>

#include "engine/extract/ArchiveExtractor.h"
#include "engine/extract/ExcelBinaryExtractor.h"
#include "engine/extract/HtmlExtractor.h"
#include "engine/extract/MailExtractor.h"
#include "engine/extract/PdfExtractor.h"
#include "engine/extract/PowerPointBinaryExtractor.h"
#include "engine/extract/RtfExtractor.h"
#include "engine/extract/WordBinaryExtractor.h"
#include "engine/extract/ZipDocumentExtractor.h"

namespace {

using namespace vndlp::engine;

class BoundedSink : public ExtractSink {
 public:
  explicit BoundedSink(const EngineLimits& limits) : m_limits(limits) {}
  void AddTextView(std::string_view utf8) override { Check(utf8.size() <= m_limits.maxFileBytes); }
  void AddOwnedText(std::string utf8) override {
    Check(utf8.size() <= m_limits.maxTextBytes);
    Check(utf8::is_valid(utf8.begin(), utf8.end()) || !CG_FUZZ_VALID_UTF8);
  }
  void AddFile(std::string, std::string bytes) override {
    Check(bytes.size() <= m_limits.maxFileBytes);
  }
  uint64_t RemainingBytes() const override { return m_limits.maxTotalBytes; }
  void Note(const std::string&) override {}
  void SetContentType(std::string) override {}
  bool TimeUp() const override { return false; }

 private:
  static void Check(bool condition) {
    if (!condition) std::abort();
  }
  const EngineLimits& m_limits;
};

EngineLimits FuzzLimits() {
  EngineLimits limits;
  limits.maxFileBytes = 4u << 20;
  limits.maxTotalBytes = 16u << 20;
  limits.maxTextBytes = 1u << 20;
  limits.maxArchiveMembers = 64;
  limits.maxRatio = 50;
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    FLAGS_minloglevel = 3;  // notes of hostile input are expected
    return true;
  }();
  (void)quiet;
  static const EngineLimits limits = FuzzLimits();
  static const CG_FUZZ_EXTRACTOR extractor;
  FileFacts facts;
  facts.bytes = std::string_view(reinterpret_cast<const char*>(data), size);
  facts.fileBytes = size;
  facts.mimeType = CG_FUZZ_MIME;
  facts.name = "fuzz";
  BoundedSink sink(limits);
  if (extractor.Accepts(facts)) extractor.Extract(facts, limits, sink);
  return 0;
}
