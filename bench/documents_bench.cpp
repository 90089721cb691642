// Documents benchmark (never run by the tests): a mixed-document corpus written for the run
// (Office Open XML, OpenDocument, PDF, RTF, HTML, mail, Word 97-2003, plain text; the same prose
// with planted sensitive data in every format), each file scanned as a root file through
// CVnDLP::Scan with a policy of keywords and data identifiers. Prints MiB/s of document bytes
// scanned per format (extraction, decoding, matching, result trees), the MiB/s of extracted text,
// and the hits.
//
// Usage: documents_bench [--files N]   (default 40 files of each format, about 100 KiB of text
// each)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/VnDLP.h"
#include "bench/bench_prose.h"
#include "tests/engine/DocumentCorpus.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Paragraph(uint32_t seed) { return bench::ProseParagraph(seed, {7, 11, 13}); }

doccorpus::Paragraphs Paragraphs(uint32_t file, size_t count) {
  doccorpus::Paragraphs paragraphs;
  for (size_t i = 0; i < count; ++i)
    paragraphs.push_back(Paragraph(static_cast<uint32_t>(file * 1000 + i)));
  return paragraphs;
}

std::string Join(const doccorpus::Paragraphs& paragraphs) {
  std::string all;
  for (const std::string& p : paragraphs) all += p + "\n";
  return all;
}

struct Format {
  const char* name;
  std::string (*make)(const doccorpus::Writer&, const std::string&, const doccorpus::Paragraphs&);
};

std::string Ascii(const doccorpus::Paragraphs& paragraphs, doccorpus::Paragraphs* lines) {
  // PDF pages of Helvetica carry Latin text: the Chinese words are left out.
  for (const std::string& p : paragraphs) {
    std::string line;
    for (char c : p) {
      if (static_cast<unsigned char>(c) < 0x80) line.push_back(c);
    }
    for (size_t at = 0; at < line.size(); at += 90) lines->push_back(line.substr(at, 90));
  }
  return {};
}

const Format kFormats[] = {
    {"docx", [](const doccorpus::Writer& w, const std::string& n,
                const doccorpus::Paragraphs& p) { return doccorpus::Docx(w, n + ".docx", p); }},
    {"xlsx",
     [](const doccorpus::Writer& w, const std::string& n, const doccorpus::Paragraphs& p) {
       std::vector<std::vector<std::string>> rows;
       for (const std::string& text : p) {
         size_t half = text.size() / 2;
         while (half > 0 && (static_cast<unsigned char>(text[half]) & 0xC0) == 0x80)
           --half;  // whole characters
         rows.push_back({text.substr(0, half), text.substr(half), "42"});
       }
       return doccorpus::Xlsx(w, n + ".xlsx", rows);
     }},
    {"pptx", [](const doccorpus::Writer& w, const std::string& n,
                const doccorpus::Paragraphs& p) { return doccorpus::Pptx(w, n + ".pptx", p); }},
    {"odt", [](const doccorpus::Writer& w, const std::string& n,
               const doccorpus::Paragraphs& p) { return doccorpus::Odf(w, n + ".odt", "odt", p); }},
    {"pdf",
     [](const doccorpus::Writer& w, const std::string& n, const doccorpus::Paragraphs& p) {
       doccorpus::Paragraphs lines;
       Ascii(p, &lines);
       std::vector<doccorpus::Paragraphs> pages;
       for (size_t at = 0; at < lines.size(); at += 50) {
         pages.emplace_back(
             lines.begin() + static_cast<std::ptrdiff_t>(at),
             lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), at + 50)));
       }
       return w.File(n + ".pdf", doccorpus::Pdf(pages));
     }},
    {"rtf", [](const doccorpus::Writer& w, const std::string& n,
               const doccorpus::Paragraphs& p) { return w.File(n + ".rtf", doccorpus::Rtf(p)); }},
    {"html",
     [](const doccorpus::Writer& w, const std::string& n, const doccorpus::Paragraphs& p) {
       return w.File(n + ".html", doccorpus::Html("utf-8", p));
     }},
    {"eml",
     [](const doccorpus::Writer& w, const std::string& n, const doccorpus::Paragraphs& p) {
       return w.File(n + ".eml", doccorpus::Mail("report", Join(p), "utf-8", {}));
     }},
    {"doc",
     [](const doccorpus::Writer& w, const std::string& n, const doccorpus::Paragraphs& p) {
       // One 8-bit piece of Latin text, paragraphs ended as Word ends them.
       doccorpus::Paragraphs lines;
       Ascii(p, &lines);
       std::string text;
       for (const std::string& line : lines) text += line + "\r";
       return w.File(n + ".doc", doccorpus::WordDoc({{text, true}}));
     }},
    {"txt", [](const doccorpus::Writer& w, const std::string& n,
               const doccorpus::Paragraphs& p) { return w.File(n + ".txt", Join(p)); }},
};

const char* kPolicy = R"({"rules": [
  {"name": "kw", "type": "keyword", "keywords": ["confidential", "合同", "budget"], "whole_word": false},
  {"name": "di", "type": "data_identifier", "identifiers": ["credit_card", "email", "cn_resident_id", "cn_mobile_phone"]}],
  "targets": [{"name": "t", "severity": 3, "condition": "kw | di"}]})";

}  // namespace

int main(int argc, char** argv) {
  size_t files = 40;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0) files = std::strtoul(argv[i + 1], nullptr, 10);
  }
  vndlp::wrapper::CVnDLP engine(kPolicy, "", false);
  if (!engine.IsValid()) {
    std::fprintf(stderr, "policy: %s\n", engine.GetError().c_str());
    return 1;
  }
  doccorpus::Writer writer;
  std::printf("%-6s %8s %10s %12s %12s %8s\n", "format", "files", "MiB", "MiB/s (file)",
              "MiB/s (text)", "hits");
  for (const Format& format : kFormats) {
    std::vector<std::string> paths;
    for (size_t f = 0; f < files; ++f) {
      const std::string path = format.make(writer, std::string(format.name) + std::to_string(f),
                                           Paragraphs(static_cast<uint32_t>(f), 250));
      if (path.empty()) {
        std::fprintf(stderr, "cannot write a %s file (is 7z installed?)\n", format.name);
        return 1;
      }
      paths.push_back(path);
    }
    uint64_t bytes = 0, textBytes = 0, hits = 0;
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
      bytes = textBytes = hits = 0;
      const auto start = Clock::now();
      for (const std::string& path : paths) {
        vndlp::common::CVnRootFile file;
        file.SetSourceKind(1);
        file.SetPath(path);
        vndlp::wrapper::CVnInput input(engine.GetPolicyBuilder(), false);
        input.Add(&file);
        vndlp::wrapper::CVnOutput output(engine.GetPolicyBuilder());
        if (engine.Scan(&input, &output) != 0) return 1;
        bytes += std::filesystem::file_size(path);
        const auto& content = output.GetExtractContentTree();
        for (size_t i = 2; i < content.Size(); ++i) {
          const auto* node =
              dynamic_cast<const vndlp::common::CVnData*>(content.GetNodeList()[i].m_value);
          if (node != nullptr && node->contentType == vndlp::common::kContentTypeText)
            textBytes += node->size;
        }
        for (const auto& tree : output.GetResultTrees())
          hits += tree.Size() > 0 && tree[0]->GetState() == 1;
      }
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double mib = static_cast<double>(bytes) / (1 << 20);
    std::printf("%-6s %8zu %10.1f %12.1f %12.1f %8llu\n", format.name, paths.size(), mib,
                mib / best, static_cast<double>(textBytes) / (1 << 20) / best,
                static_cast<unsigned long long>(hits));
  }
  return 0;
}
