// Documents benchmark (never run by the tests): a mixed-document corpus written for the run
// (Office Open XML, OpenDocument, PDF, RTF, HTML, mail, Word 97-2003, plain text; the same prose
// with planted sensitive data in every format), each file scanned as a root file through
// CVnDLP::Scan with a policy of keywords and data identifiers. Prints MiB/s of document bytes
// scanned per format (extraction, decoding, matching, result trees), the MiB/s of extracted text,
// and the hits.
//
// Then the floors, measured in the same run: for docx, xlsx, pptx, odt and pdf files of about
// 20 KiB and about 20 MiB, the same scan against the least work the format allows
// (bench/document_floor.h: inflating the text parts plus one bare libxml2 reader pass; pdftotext
// for PDF), both as MiB/s of file bytes, and their ratio. The last line is the worst ratio.
//
// Usage: documents_bench [--files N] [--floors-only] [--format F] [--size small|large]
//                        [--side engine|floor] [--rounds N] [--keep DIR]
//   --files N      files of each format in the first table (default 40, about 100 KiB of text each)
//   --floors-only  the floors table alone
//   --format F     the floors of one format only; --size: of the 20 KiB or the 20 MiB files only
//                  (both for a profile of one case)
//   --side S       times only the engine or only the floor (the other column and the ratio are
//                  left out), so that a profile of the run shows one side
//   --rounds N     runs of each floors case, the best counts (default 10 for 20 KiB, 2 for 20 MiB)
//   --keep DIR     the floors' files are kept in DIR and taken from there when a later run finds
//                  them, so that repeated runs (and their profiles) skip writing them with 7z
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/VnDLP.h"
#include "bench/bench_prose.h"
#include "bench/document_floor.h"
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

// Scans one root file; adds the text extracted and whether a rule hit. Answers the engine's code.
int ScanFile(vndlp::wrapper::CVnDLP& engine, const std::string& path, uint64_t* textBytes,
             uint64_t* hits) {
  vndlp::common::CVnRootFile file;
  file.SetSourceKind(1);
  file.SetPath(path);
  vndlp::wrapper::CVnInput input(engine.GetPolicyBuilder(), false);
  input.Add(&file);
  vndlp::wrapper::CVnOutput output(engine.GetPolicyBuilder());
  const int rc = engine.Scan(&input, &output);
  if (rc != 0) return rc;
  // A note means some of the file was not read (a damaged part, a limit): its time would not be
  // the time of reading the whole document.
  if (!output.GetScanNotes().empty()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), output.GetScanNotes().front().c_str());
    return -1;
  }
  const auto& content = output.GetExtractContentTree();
  for (size_t i = 2; i < content.Size(); ++i) {
    const auto* node =
        dynamic_cast<const vndlp::common::CVnData*>(content.GetNodeList()[i].m_value);
    if (node != nullptr && node->contentType == vndlp::common::kContentTypeText)
      *textBytes += node->size;
  }
  for (const auto& tree : output.GetResultTrees())
    *hits += tree.Size() > 0 && tree[0]->GetState() == 1;
  return 0;
}

// Paragraphs joined `per` at a time: a presentation of one slide per paragraph would be all
// per-part overhead at 20 MiB.
doccorpus::Paragraphs Grouped(const doccorpus::Paragraphs& paragraphs, size_t per) {
  doccorpus::Paragraphs out;
  for (size_t at = 0; at < paragraphs.size(); at += per) {
    std::string joined;
    for (size_t i = at; i < std::min(paragraphs.size(), at + per); ++i)
      joined += paragraphs[i] + " ";
    out.push_back(joined);
  }
  return out;
}

// A file of `format` made of `count` paragraphs of seed `seed`.
std::string MakeFile(const doccorpus::Writer& writer, const Format& format, const std::string& name,
                     uint32_t seed, size_t count) {
  doccorpus::Paragraphs p = Paragraphs(seed, count);
  return format.make(writer, name, std::strcmp(format.name, "pptx") == 0 ? Grouped(p, 8) : p);
}

// The paragraphs that make a file of `format` of about `target` bytes: a small probe, scaled, then
// a second probe at the estimate (at a sixteenth of it for large targets) scaled again: a small
// package is mostly fixed overhead, and packages compress better as they grow.
size_t CountFor(const doccorpus::Writer& writer, const Format& format, uint64_t target) {
  auto bytesOf = [&](size_t count) -> double {
    const std::string path =
        MakeFile(writer, format, std::string("probe-") + format.name, 1, count);
    if (path.empty()) return 0;
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    return bytes;
  };
  const double first = bytesOf(64);
  if (first <= 0) return 0;
  const double estimate = 64.0 * static_cast<double>(target) / first;
  const double part = estimate >= 16 * 4096 ? 16 : 1;
  const size_t probe = std::max<size_t>(1, static_cast<size_t>(estimate / part));
  const double second = bytesOf(probe);
  if (second <= 0) return 0;
  return std::max<size_t>(
      1, static_cast<size_t>(static_cast<double>(probe) * static_cast<double>(target) / second));
}

// Best seconds of `rounds` runs of `run` over `paths`; false when a run failed.
template <typename Run>
bool BestOf(int rounds, const std::vector<std::string>& paths, Run run, double* best) {
  *best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    for (const std::string& path : paths) {
      if (!run(path)) return false;
    }
    *best = std::min(*best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return true;
}

// The floors table; answers false when a file could not be made or read. The engine reads the
// whole text of a 20 MiB document (the default text limit, 64 MiB, would cut it short and make
// the extractor's figure look better than the work it did).
struct FloorOptions {
  std::string only;   // one format, or all
  std::string sizes;  // "small", "large" or both
  std::string side;   // "engine", "floor" or both
  int rounds = 0;     // 0: the size's own count
  std::string keep;   // a folder that keeps the files between runs, or empty
};

bool RunFloors(const doccorpus::Writer& writer, const FloorOptions& options) {
  const std::string& only = options.only;
  const std::string& sizes = options.sizes;
  const bool timeEngine = options.side != "floor";
  const bool timeFloor = options.side != "engine";
  writer.Dir().Write("floor-config/vndlp.conf",
                     R"({"limits": {"max_text_bytes": 1073741824, "max_total_bytes": 4294967296,
                                    "max_extract_seconds": 300, "max_scan_seconds": 300,
                                    "known_text_bytes": 0, "known_members": 0}})");
  vndlp::wrapper::CVnDLP engine(kPolicy, writer.Dir().Sub("floor-config"), false);
  if (!engine.IsValid()) {
    std::fprintf(stderr, "policy: %s\n", engine.GetError().c_str());
    return false;
  }
  struct Size {
    const char* label;
    uint64_t bytes;
    size_t files;
    int rounds;
  };
  const Size kSizes[] = {{"20 KiB", 20 << 10, 40, 10}, {"20 MiB", 20 << 20, 1, 2}};
  std::printf("\n%-6s %-7s %6s %8s %16s %12s %7s\n", "format", "size", "files", "MiB",
              "documents MiB/s", "floor MiB/s", "ratio");
  double worst = 1e30;
  std::string worstName;
  for (const Format& format : kFormats) {
    const bool pdf = std::strcmp(format.name, "pdf") == 0;
    if (!pdf && std::strcmp(format.name, "docx") != 0 && std::strcmp(format.name, "xlsx") != 0 &&
        std::strcmp(format.name, "pptx") != 0 && std::strcmp(format.name, "odt") != 0)
      continue;
    if (!only.empty() && only != format.name) continue;
    for (const Size& size : kSizes) {
      if ((sizes == "small" && size.files == 1) || (sizes == "large" && size.files != 1)) continue;
      std::vector<std::string> paths;
      uint64_t bytes = 0;
      size_t count = 0;
      for (size_t f = 0; f < size.files; ++f) {
        const std::string name = std::string("floor-") + format.name + "-" +
                                 std::to_string(size.bytes) + "-" + std::to_string(f);
        const std::string kept =
            options.keep.empty() ? std::string() : options.keep + "/" + name + "." + format.name;
        std::string path;
        if (!kept.empty() && std::filesystem::exists(kept)) {
          path = kept;
        } else {
          if (count == 0) count = CountFor(writer, format, size.bytes);
          if (count == 0) break;
          path = MakeFile(writer, format, name, static_cast<uint32_t>(7000 + f), count);
          if (path.empty()) break;
          if (!kept.empty()) {
            std::filesystem::copy_file(path, kept);
            std::filesystem::remove(path);
            path = kept;
          }
        }
        bytes += std::filesystem::file_size(path);
        paths.push_back(path);
      }
      if (paths.size() != size.files) {
        std::fprintf(stderr, "cannot write a %s file (is 7z installed?)\n", format.name);
        return false;
      }
      uint64_t textBytes = 0, hits = 0;
      double scanSeconds = 0, floorSeconds = 0;
      std::string error;
      const int rounds = options.rounds > 0 ? options.rounds : size.rounds;
      // The two sides take turns, round by round, so that a change in the machine's load while the
      // case runs weighs on both alike; each side's best round counts.
      auto scanOne = [&](const std::string& path) {
        return ScanFile(engine, path, &textBytes, &hits) == 0;
      };
      auto floorOne = [&](const std::string& path) {
        return pdf ? bench::PdfToTextFloor(path, &error) : bench::ZipXmlFloor(path, &error) > 0;
      };
      scanSeconds = floorSeconds = 1e30;
      for (int round = 0; round < rounds; ++round) {
        double seconds = 0;
        if (timeEngine) {
          if (!BestOf(1, paths, scanOne, &seconds)) {
            std::fprintf(stderr, "the engine could not scan a %s file\n", format.name);
            return false;
          }
          if (hits == 0) {
            std::fprintf(stderr, "the engine found nothing in the %s files\n", format.name);
            return false;
          }
          scanSeconds = std::min(scanSeconds, seconds);
        }
        if (timeFloor) {
          if (!BestOf(1, paths, floorOne, &seconds)) {
            std::fprintf(stderr, "floor: %s\n", error.empty() ? "no text" : error.c_str());
            return false;
          }
          floorSeconds = std::min(floorSeconds, seconds);
        }
      }
      if (options.keep.empty()) {
        for (const std::string& path : paths) std::filesystem::remove(path);
      }
      const double mib = static_cast<double>(bytes) / (1 << 20);
      if (!timeEngine || !timeFloor) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", mib / (timeEngine ? scanSeconds : floorSeconds));
        std::printf("%-6s %-7s %6zu %8.1f %16s %12s %7s\n", format.name, size.label, paths.size(),
                    mib, timeEngine ? rate : "-", timeFloor ? rate : "-", "-");
        std::fflush(stdout);
        continue;
      }
      const double ratio = floorSeconds / scanSeconds;
      std::printf("%-6s %-7s %6zu %8.1f %16.1f %12.1f %7.2f\n", format.name, size.label,
                  paths.size(), mib, mib / scanSeconds, mib / floorSeconds, ratio);
      std::fflush(stdout);
      if (ratio < worst) {
        worst = ratio;
        worstName = std::string(format.name) + " " + size.label;
      }
    }
  }
  if (worstName.empty()) return true;  // one side timed: no ratio
  std::printf("worst: %s\n", worstName.c_str());
  std::printf("ratio documents/floor (worst): %.2f\n", worst);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 40;
  bool floorsOnly = false;
  FloorOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      files = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--floors-only") == 0) {
      floorsOnly = true;
    } else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
      options.only = argv[++i];
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      options.sizes = argv[++i];
    } else if (std::strcmp(argv[i], "--side") == 0 && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "engine") == 0 ||
                std::strcmp(argv[i + 1], "floor") == 0)) {
      options.side = argv[++i];
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      options.rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      options.keep = argv[++i];
      std::error_code error;
      std::filesystem::create_directories(options.keep, error);
      if (error) {
        std::fprintf(stderr, "cannot make %s: %s\n", options.keep.c_str(), error.message().c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: documents_bench [--files N] [--floors-only] [--format F] "
                   "[--size small|large] [--side engine|floor] [--rounds N] [--keep DIR]\n");
      return 2;
    }
  }
  // Every round extracts: the engine keeps no text of the documents it read before.
  doccorpus::Writer writer;
  writer.Dir().Write("config/vndlp.conf",
                     R"({"limits": {"known_text_bytes": 0, "known_members": 0}})");
  vndlp::wrapper::CVnDLP engine(kPolicy, writer.Dir().Sub("config"), false);
  if (!engine.IsValid()) {
    std::fprintf(stderr, "policy: %s\n", engine.GetError().c_str());
    return 1;
  }
  if (floorsOnly) return RunFloors(writer, options) ? 0 : 1;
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
        if (ScanFile(engine, path, &textBytes, &hits) != 0) return 1;
        bytes += std::filesystem::file_size(path);
      }
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double mib = static_cast<double>(bytes) / (1 << 20);
    std::printf("%-6s %8zu %10.1f %12.1f %12.1f %8llu\n", format.name, paths.size(), mib,
                mib / best, static_cast<double>(textBytes) / (1 << 20) / best,
                static_cast<unsigned long long>(hits));
  }
  return RunFloors(writer, options) ? 0 : 1;
}
