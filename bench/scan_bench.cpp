// Offline scanner benchmark (never run by the tests): a folder of mixed documents written for the
// run (Office Open XML, OpenDocument, PDF, RTF, HTML, mail, plain text, and zip archives of text;
// the same prose with planted card numbers, addresses and a keyword), scanned by the real
// `dlpagent scan` with one thread and with one per core, then with explanations (--json). Prints
// files/s and MiB/s of each run and the speed-up of the threads over one.
//
// Usage: scan_bench [--files N]   (default 60 files of each format, about 100 KiB of text each)
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_prose.h"
#include "tests/engine/DocumentCorpus.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string Paragraph(uint32_t seed) { return bench::ProseParagraph(seed, {97, 89, 83}); }

// Paragraph i of a file takes seed file * 1000 + i, so file 3 uses 3000 to 3249 and shares none
// with file 4. The step has to stay at or above the number of paragraphs for that.
doccorpus::Paragraphs Paragraphs(uint32_t file) {
  doccorpus::Paragraphs paragraphs;
  for (uint32_t i = 0; i < 250; ++i) paragraphs.push_back(Paragraph(file * 1000 + i));
  return paragraphs;
}

std::string Join(const doccorpus::Paragraphs& paragraphs) {
  std::string all;
  for (const std::string& p : paragraphs) all += p + "\n";
  return all;
}

// Makes short ASCII lines for the PDF: characters outside ASCII are dropped whole, then each
// paragraph is cut by position, not at words, so 200 remaining characters give lines of 90, 90 and
// 20. A paragraph with nothing left gives no line.
doccorpus::Paragraphs AsciiLines(const doccorpus::Paragraphs& paragraphs) {
  doccorpus::Paragraphs lines;
  for (const std::string& p : paragraphs) {
    std::string line;
    for (char c : p) {
      // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
      // keep them.
      if (static_cast<unsigned char>(c) < 0x80) line.push_back(c);
    }
    for (size_t at = 0; at < line.size(); at += 90) lines.push_back(line.substr(at, 90));
  }
  return lines;
}

// Runs the command, its output thrown away; answers its exit status.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow the strings of args, which outlives the spawn; the null pushed last ends
  // the list, as posix_spawn requires.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // No PATH search is made, so argv[0] has to be a path. A failure comes back as the error number,
  // not in errno.
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A scanner ended by a signal has no exit status and answers -1, like one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The value of "json" is itself JSON kept in a string, hence the escaped quotes. Names have to
// agree across the parts: the condition and namemap use the rule names kw and di, and act refers
// to Marked and Personal data, the names that namemap gives them.
const char* kPolicy =
    R"({"json": "{\"name\": \"bench\", \"rules\": [)"
    R"({\"name\": \"kw\", \"type\": \"keyword\", \"keywords\": [\"confidential\", \"budget\"]},)"
    R"({\"name\": \"di\", \"type\": \"data_identifier\", \"identifiers\": [\"credit_card\", \"email\", \"cn_resident_id\"]}],)"
    R"( \"targets\": [{\"name\": \"t\", \"severity\": 3, \"condition\": \"kw | di\"}]}",)"
    R"( "jsonidentity": "", "namemap": [{"key": "kw", "value": {"name": "Marked", "type": "content"}},)"
    R"( {"key": "di", "value": {"name": "Personal data", "type": "content"}}],)"
    R"( "act": [{"strrulename": "Marked", "actionlist": [{"iaciontype": 3, "strcontext": "no"}]},)"
    R"( {"strrulename": "Personal data", "actionlist": [{"iaciontype": 2, "strcontext": "careful"}]}]})";

}  // namespace

int main(int argc, char** argv) {
  size_t files = 60;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0) files = std::strtoul(argv[i + 1], nullptr, 10);
  }
  namespace fs = std::filesystem;
  doccorpus::Writer writer;
  const std::string folder = writer.Dir().Sub("corpus");
  fs::create_directories(folder);
  for (uint32_t f = 0; f < files; ++f) {
    const doccorpus::Paragraphs p = Paragraphs(f);
    const std::string n = "f" + std::to_string(f);
    // The formats carry the same paragraphs; the zip adds a second text, whose seeds lie 50000
    // files further on, so that it repeats no other document while N is at most 50000.
    std::vector<std::string> made = {
        doccorpus::Docx(writer, n + ".docx", p),
        doccorpus::Odf(writer, n + ".odt", "odt", p),
        writer.File(n + ".pdf", doccorpus::Pdf({AsciiLines(p)})),
        writer.File(n + ".rtf", doccorpus::Rtf(p)),
        writer.File(n + ".html", doccorpus::Html("utf-8", p)),
        writer.File(n + ".eml", doccorpus::Mail("report", Join(p), "utf-8", {})),
        writer.File(n + ".txt", Join(p)),
        writer.Package(n + ".zip", {{"a.txt", Join(p)}, {"b.txt", Join(Paragraphs(f + 50000))}}),
    };
    for (const std::string& path : made) {
      if (!path.empty()) fs::rename(path, fs::path(folder) / fs::path(path).filename());
    }
  }
  uint64_t bytes = 0;
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // The size as stored on disk: a package counts with its own size, not with that of the text
    // inside.
    bytes += entry.file_size();
    ++count;
  }
  const std::string policy = writer.File("policy.json", kPolicy);
  // hardware_concurrency may answer 0 when it cannot tell.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf(
      "corpus: %zu files, %.1f MiB (docx, odt, pdf, rtf, html, eml, txt, zip of two texts)\n",
      count, static_cast<double>(bytes) / (1024.0 * 1024.0));
  double single = 0;
  struct RunSpec {
    const char* label;
    unsigned jobs;
    bool json;
  };
  // The --jobs 1 run has to come first: it sets single, which the later rows divide by their own
  // time, so 12 s against 3 s prints 4.00x. The last row also pays for the explanations, so its
  // ratio does not show the threads alone.
  for (const RunSpec& spec : {RunSpec{"--jobs 1", 1, false}, RunSpec{"--jobs N", cores, false},
                              RunSpec{"--jobs N --json (explained)", cores, true}}) {
    std::vector<std::string> args = {DLPAGENT_BINARY, "scan",   "--policy",
                                     policy,          "--jobs", std::to_string(spec.jobs)};
    if (spec.json) args.push_back("--json");
    args.push_back(folder);
    const auto start = Clock::now();
    const int status = Run(args);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (spec.jobs == 1) single = seconds;
    std::printf(
        "dlpagent scan %-28s (%2u threads): %8.1f files/s %8.1f MiB/s  speed-up %.2fx  (status %d)\n",
        spec.label, spec.jobs, count / seconds,
        static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds, single / seconds, status);
  }
  return 0;
}
