// decision_bench: how long a hook waits for the installed host's decision, measured through the
// real socket, under the policy given (never run by the tests; scripts/bench.sh runs it against a
// host it starts): a clean instant message of 512 bytes repeated (answered from the verdict cache)
// and new each time (scanned), a blocked one alone and from eight callers at once, a print of a
// 1 MiB document, a 20 MiB PDF printed twice (the second print is answered from the verdict
// cache), the same PDF with a blocked keyword printed twice (the second is matched on the text the
// engine kept), and a docx sent by file access, then printed, then printed again.
// The policy must block "PROJECT-ORCHID" on QQ messages and let ordinary meeting notes pass.
//
//   decision_bench SOCKET ENVELOPE [--calls N] [--pdf-only | --im-only] [--prints N]
//
// --im-only runs the instant-message steps alone (for profiling the hit path).
// --pdf-only runs the two PDF steps alone; --prints N prints each PDF N times (default 2) and
// reports the first print and the median of the others (for profiling the later prints).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_latency.h"
#include "rpcclient/cg_rpc_client.h"
#include "tests/engine/DocumentCorpus.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Utf16Le;

struct Figures {
  double p50us = 0, p99us = 0;
  int decision = -1;
};

// The p50 and p99 of the latencies `us`, with the decision `decision`.
Figures FiguresOf(std::vector<double> us, int decision = -1) {
  const bench::Latency latency = bench::Percentiles(std::move(us));
  Figures f;
  f.p50us = latency.p50us;
  f.p99us = latency.p99us;
  f.decision = decision;
  return f;
}

// Times `calls` calls of `command`; answers the latencies' p50 and p99 and the last decision.
Figures Measure(cg_rpc_client* client, int command, const std::string& first,
                const std::string& second, int calls) {
  std::vector<double> us;
  int decision = -1;
  for (int i = 0; i < calls; ++i) {
    char reply[2] = {'\xA5', '\xA5'};
    uint32_t length = 2;
    auto start = Clock::now();
    int rc = cg_rpc_command1(client, command, first.data(), uint32_t(first.size()), second.data(),
                             uint32_t(second.size()), reply, &length);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (rc != 0) {
      std::fprintf(stderr, "decision_bench: call failed: %s\n", cg_rpc_error_text(rc));
      std::exit(1);
    }
    decision = static_cast<unsigned char>(reply[0]);
  }
  return FiguresOf(std::move(us), decision);
}

// Times `calls` calls of the instant-message command, each with a message of its own (`make`
// answers message i), so that none is answered from the verdict cache.
Figures MeasureDistinct(cg_rpc_client* client, const std::string& record,
                        const std::function<std::string(int)>& make, int calls) {
  std::vector<double> us;
  int decision = -1;
  for (int i = 0; i < calls; ++i) {
    const Figures one = Measure(client, 6, record, make(i), 1);
    us.push_back(one.p50us);
    decision = one.decision;
  }
  return FiguresOf(std::move(us), decision);
}

// `callers` clients at once, each sending `calls` messages that `make` answers (caller, i): the
// latencies of all of them together.
Figures MeasureConcurrent(const char* socket, const std::string& record, int callers, int calls,
                          const std::function<std::string(int, int)>& make) {
  std::vector<std::vector<double>> perCaller(static_cast<size_t>(callers));
  std::vector<int> decisions(static_cast<size_t>(callers), -1);
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] {
      cg_rpc_client* own = cg_rpc_client_create(socket, nullptr, 60000, nullptr);
      if (own == nullptr) {
        std::fprintf(stderr, "decision_bench: caller %d cannot reach the host\n", c);
        std::exit(1);
      }
      for (int i = 0; i < calls; ++i) {
        const Figures one = Measure(own, 6, record, make(c, i), 1);
        perCaller[size_t(c)].push_back(one.p50us);
        decisions[size_t(c)] = one.decision;
      }
      cg_rpc_client_destroy(own);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> us;
  for (const auto& v : perCaller) us.insert(us.end(), v.begin(), v.end());
  return FiguresOf(std::move(us), decisions.front());
}

// The floor of a blocked message's incident: `calls` files of `bytes` bytes written durably in
// `folder` as the spool writes an entry (a temporary name, fsync, rename, fsync of the folder).
Figures DurableWriteFloor(const std::string& folder, size_t bytes, int calls) {
  std::vector<double> us;
  const std::string data(bytes, 'x');
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; dir >= 0 && i < calls; ++i) {
    const std::string name =
        "decision_bench_floor_" + std::to_string(::getpid()) + "_" + std::to_string(i);
    const std::string tmp = "." + name + ".tmp";
    auto start = Clock::now();
    const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) break;
    const bool written = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
    ::fsync(fd);
    ::close(fd);
    ::renameat(dir, tmp.c_str(), dir, name.c_str());
    ::fsync(dir);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ::unlinkat(dir, name.c_str(), 0);
    if (!written) break;
  }
  if (dir >= 0) ::close(dir);
  return FiguresOf(std::move(us));
}

// What one flush of the spool's journal asks of the disk: a record of `bytes` written over a file
// already written whole (no block to allocate, no size to change), then fdatasync.
Figures JournalFlushFloor(const std::string& folder, size_t bytes, int calls) {
  std::vector<double> us;
  const std::string path = folder + "/decision_bench_journal_" + std::to_string(::getpid());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const std::string data(bytes, 'x');
  const size_t span = size_t(calls) * bytes;
  bool ready = fd >= 0;
  for (size_t at = 0; ready && at < span; at += data.size()) {
    ready = ::pwrite(fd, data.data(), data.size(), off_t(at)) == ssize_t(data.size());
  }
  ready = ready && ::fsync(fd) == 0;
  for (int i = 0; ready && i < calls; ++i) {
    auto start = Clock::now();
    ready = ::pwrite(fd, data.data(), data.size(), off_t(size_t(i) * bytes)) == ssize_t(bytes) &&
            ::fdatasync(fd) == 0;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
  }
  return FiguresOf(std::move(us));
}

// A PDF of `pages` pages of plain text (uncompressed content streams), about 10 KiB a page;
// `marking`, when given, heads the last page.
std::string CleanPdf(int pages, const std::string& marking = "") {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        ">> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    std::string text = "BT /F1 9 Tf 40 780 Td 11 TL\n";
    if (i + 1 == pages && !marking.empty()) text += "(" + marking + ") Tj\n";
    for (int line = 0; line < 140; ++line) {
      text += "(Quarterly figures for page " + std::to_string(i + 1) +
              ", region by region, with the usual remarks.) '\n";
    }
    text += "ET";
    object("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t offset : offsets) {
    std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// One call of `command`: its time in milliseconds; *decision gets the answer.
double TimeOne(cg_rpc_client* client, int command, const std::string& first, int* decision) {
  const Figures f = Measure(client, command, first, "", 1);
  *decision = f.decision;
  return f.p50us / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: decision_bench SOCKET ENVELOPE [--calls N] [--pdf-only | --im-only] "
                 "[--prints N]\n");
    return 2;
  }
  int calls = 2000;
  int printsPerPdf = 2;
  bool pdfOnly = false;
  bool imOnly = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pdf-only") == 0) pdfOnly = true;
    if (std::strcmp(argv[i], "--im-only") == 0) imOnly = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(10, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--prints") == 0) printsPerPdf = std::max(2, std::atoi(argv[i + 1]));
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream envelope;
  envelope << in.rdbuf();
  cg_rpc_client* client = cg_rpc_client_create(argv[1], nullptr, 60000, nullptr);
  if (client == nullptr) return 1;
  char reply[2];
  uint32_t length = 2;
  const std::string policy = envelope.str();
  if (cg_rpc_command1(client, 10001, policy.data(), uint32_t(policy.size()), nullptr, 0, reply,
                      &length) != 0) {
    std::fprintf(stderr, "decision_bench: the host cannot be reached at %s\n", argv[1]);
    return 1;
  }

  const char* dir = std::getenv("TMPDIR");
  if (!pdfOnly) {
    // 1 KiB of ordinary text with no sensitive content: the common case a hook waits for.
    std::string message;
    while (message.size() < 512) message += "Meeting notes for the weekly sync. ";
    message.resize(512);
    const char* imRecord = R"({"channelitem_id":31,"CHANNEL_NAME":"QQ"})";
    // The same clean message again and again: after the first, answered from the verdict cache.
    Figures im = Measure(client, 6, imRecord, Utf16Le(message), calls);
    std::printf(
        "im decision (512-byte clean message, repeated): p50 %.1f us, p99 %.1f us (decision %d)\n",
        im.p50us, im.p99us, im.decision);
    // A clean message that differs every time (a number in its text): scanned every time, as a
    // blocked message is; this is the figure a blocked message is compared with.
    auto cleanNumbered = [&](int i) {
      std::string text = message;
      const std::string number = " ref " + std::to_string(i) + " ";
      text.replace(100, number.size(), number);
      return Utf16Le(text);
    };
    Figures imScanned = MeasureDistinct(client, imRecord, cleanNumbered, calls);
    std::printf(
        "im decision (512-byte clean message, a new one each time, scanned): p50 %.1f us, p99 %.1f "
        "us (decision %d)\n",
        imScanned.p50us, imScanned.p99us, imScanned.decision);
    // A blocked message is scanned every time: its incident, notice and report come from the scan,
    // and the incident is on the disk before the answer.
    std::string blocked = message;
    blocked.replace(200, 16, " PROJECT-ORCHID ");
    Figures imBlocked = Measure(client, 6, imRecord, Utf16Le(blocked), std::max(10, calls / 4));
    std::printf(
        "im decision (512-byte blocked message): p50 %.1f us, p99 %.1f us (decision %d), "
        "%.1f x the scanned clean p50, %.1f x the repeated clean p50\n",
        imBlocked.p50us, imBlocked.p99us, imBlocked.decision, imBlocked.p50us / imScanned.p50us,
        imBlocked.p50us / im.p50us);
    // Eight hooks sending blocked messages at once: their incidents share the spool's flushes.
    constexpr int kCallers = 8;
    Figures imBlockedTogether = MeasureConcurrent(
        argv[1], imRecord, kCallers, std::max(10, calls / 16), [&](int caller, int i) {
          std::string text = blocked;
          const std::string number =
              " ref " + std::to_string(caller) + "-" + std::to_string(i) + " ";
          text.replace(100, number.size(), number);
          return Utf16Le(text);
        });
    std::printf(
        "im decision (512-byte blocked message, %d callers at once): p50 %.1f us, p99 %.1f us "
        "(decision %d)\n",
        kCallers, imBlockedTogether.p50us, imBlockedTogether.p99us, imBlockedTogether.decision);
    // What the disk under the host's tree asks for one durable file of an incident's size, measured
    // beside the socket (the tree's var/): an incident cannot be answered faster than that.
    std::string socketFolder = argv[1];
    socketFolder = socketFolder.substr(0, std::max<size_t>(socketFolder.rfind('/'), 1));
    const Figures floor = DurableWriteFloor(socketFolder, 4096, std::max(10, calls / 4));
    std::printf(
        "floor: one 4 KiB file written durably beside the socket (fsync, rename, fsync of the "
        "folder): p50 %.1f us, p99 %.1f us; the blocked message's p50 is %.1f x this\n",
        floor.p50us, floor.p99us, imBlocked.p50us / floor.p50us);
    const Figures journalFloor = JournalFlushFloor(socketFolder, 4096, std::max(10, calls / 4));
    std::printf(
        "floor: one 4 KiB record written over a file beside the socket and flushed (fdatasync, as "
        "the spool's journal does): p50 %.1f us, p99 %.1f us; the scanned clean p50 plus this is "
        "%.1f us\n",
        journalFloor.p50us, journalFloor.p99us, imScanned.p50us + journalFloor.p50us);
    if (imOnly) {
      cg_rpc_client_destroy(client);
      return 0;
    }

    // A 1 MiB document with one marking at its end: scanned whole, then blocked.
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/decision_bench_doc.txt";
    {
      std::ofstream doc(path, std::ios::binary | std::ios::trunc);
      std::string line = "Quarterly figures, region by region, with the usual remarks.\n";
      size_t written = 0;
      while (written + line.size() < (1u << 20) - 32) {
        doc << line;
        written += line.size();
      }
      doc << "PROJECT-ORCHID\n";
    }
    Figures print =
        Measure(client, 1, "{\"source_file\":\"" + path + "\"}", "", std::max(10, calls / 100));
    std::printf("print decision (1 MiB document): p50 %.2f ms, p99 %.2f ms (decision %d)\n",
                print.p50us / 1000, print.p99us / 1000, print.decision);
    std::remove(path.c_str());
  }

  // A clean 20 MiB PDF printed twice: the first print is extracted and scanned, the second is
  // answered from the verdict cache (the file's digest is all it reads).
  const std::string pdfPath = std::string(dir != nullptr ? dir : "/tmp") + "/decision_bench_" +
                              std::to_string(::getpid()) + ".pdf";
  const std::string pdfRecord = "{\"source_file\":\"" + pdfPath + "\"}";
  // Writes the PDF (with `marking` on its last page when given) and prints it `printsPerPdf`
  // times: the first print, and the median of the later ones (the second alone by default).
  struct TwoPrints {
    double firstMs, secondMs;
    int first = -1, second = -1;
  };
  auto printTwice = [&](const std::string& marking) {
    {
      std::ofstream pdf(pdfPath, std::ios::binary | std::ios::trunc);
      pdf << CleanPdf(2000, marking);
    }
    TwoPrints prints{};
    prints.firstMs = TimeOne(client, 1, pdfRecord, &prints.first);
    std::vector<double> later;
    for (int i = 1; i < printsPerPdf; ++i)
      later.push_back(TimeOne(client, 1, pdfRecord, &prints.second));
    std::sort(later.begin(), later.end());
    prints.secondMs = later[later.size() / 2];
    return prints;
  };
  const char* laterName = printsPerPdf == 2 ? "second" : "later (median)";
  const TwoPrints clean = printTwice("");
  std::ifstream sized(pdfPath, std::ios::binary | std::ios::ate);
  const double mib = double(sized.tellg()) / (1 << 20);
  std::printf(
      "print of a %.1f MiB PDF: first %.1f ms (decision %d), %s %.2f ms (decision %d), "
      "%.2f %% of the first\n",
      mib, clean.firstMs, clean.first, laterName, clean.secondMs, clean.second,
      100 * clean.secondMs / clean.firstMs);
  // The same with the marking on its last page: blocked every time, so every print writes its
  // incident; the second print is answered from what the engine kept of the first scan (its text
  // and its results under this policy and channel), and its incident is written as the first's.
  const TwoPrints marked = printTwice("PROJECT-ORCHID");
  std::printf(
      "print of the same PDF with a blocked keyword on its last page: first %.1f ms (decision "
      "%d), %s %.2f ms (decision %d), %.2f %% of the first\n",
      marked.firstMs, marked.first, laterName, marked.secondMs, marked.second,
      100 * marked.secondMs / marked.firstMs);
  std::remove(pdfPath.c_str());
  if (pdfOnly) {
    cg_rpc_client_destroy(client);
    return 0;
  }

  // A clean docx of about 20 MiB (made with the 7z command; words of random letters, which barely
  // pack) copied by file access, then printed, then printed again. The print after the copy is
  // answered from the verdict cache when the policy's targets treat print and file access alike
  // (the demo policy does); otherwise it is extracted and scanned again.
  doccorpus::Writer writer;
  doccorpus::Paragraphs paragraphs;
  uint32_t state = 12345;
  for (int i = 0; i < 400000; ++i) {
    std::string paragraph;
    while (paragraph.size() < 80) {
      for (int letters = 3 + int(state >> 28); letters > 0; --letters) {
        state = state * 1103515245u + 12345u;
        paragraph.push_back(char('a' + (state >> 16) % 26));
      }
      paragraph.push_back(' ');
    }
    paragraphs.push_back(std::move(paragraph));
  }
  const std::string docxPath = doccorpus::Docx(writer, "decision_bench.docx", paragraphs);
  if (docxPath.empty()) {
    std::printf("docx by file access, then print: not measured (the 7z command failed)\n");
  } else {
    std::ifstream docxSized(docxPath, std::ios::binary | std::ios::ate);
    const double docxMib = double(docxSized.tellg()) / (1 << 20);
    const std::string docxRecord = "{\"source_file\":\"" + docxPath + "\"}";
    int copied = -1, printed = -1, again = -1;
    const double copyMs = TimeOne(client, 2, docxRecord, &copied);
    const double printMs = TimeOne(client, 1, docxRecord, &printed);
    const double againMs = TimeOne(client, 1, docxRecord, &again);
    std::printf(
        "docx of %.1f MiB by file access, then print: first (file access) %.1f ms (decision %d), "
        "second (print) %.1f ms (decision %d), %.2f %% of the first; printed again %.2f ms "
        "(decision %d), %.2f %% of the first\n",
        docxMib, copyMs, copied, printMs, printed, 100 * printMs / copyMs, againMs, again,
        100 * againMs / copyMs);
  }
  cg_rpc_client_destroy(client);
  return 0;
}
