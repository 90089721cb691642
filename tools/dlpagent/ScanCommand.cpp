// dlpagent scan: tries a policy on files of this machine before it is enforced.
//
//   dlpagent scan [--policy FILE | --installed] [--channel NAME] [--explain] [--json] [--jobs N]
//   PATH... dlpagent scan --compare OLD --policy NEW [--channel NAME] [--explain] [--json] [--jobs
//   N] PATH...
//
// Folders are walked recursively (symbolic links to folders are not followed); every regular file
// is scanned as the engine reads it. N threads share the one compiled policy (two with --compare)
// and take files from one list; results are printed in the order of that list. The status is 0
// when every file passes without a hit (with --compare: no decision changed), 1 when one hit or is
// decided otherwise (content not read in full, by [dlp] incomplete_scan), 2 on an error (a file
// that could not be scanned, a policy that does not compile, a usage error), 130 when Ctrl-C
// stopped the scan (the summary then covers what was scanned).
#include <glog/logging.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Config.h"
#include "platform/Paths.h"
#include "policystate/PolicyState.h"
#include "tools/common/ExplanationText.h"
#include "tools/dlpagent/ArgumentValues.h"
#include "tools/dlpagent/CommandLine.h"
#include "tools/dlpagent/Commands.h"
#include "tools/dlpagent/OfflineScan.h"

namespace cg::dlpagent {
namespace {

namespace fs = std::filesystem;

// Upper bound for a policy read from a file: 64 MiB, that is 67,108,864 bytes. A file of exactly
// that size is still accepted, one byte more is refused before anything is read.
constexpr uint64_t kMaxPolicyBytes = 64u << 20;
constexpr char kGroup[] = "scan";

// Set by the SIGINT handler and polled by the workers before they take another file. Nothing
// resets it, so one interrupt ends the scan for every worker.
std::atomic<bool> g_stop{false};

// Runs in signal context, so it does nothing beyond one atomic store; printing, locking or
// notifying here would not be allowed. The workers notice the flag on their own.
void OnInterrupt(int) { g_stop.store(true); }

void Usage(FILE* out) {
  std::fprintf(
      out,
      "usage: dlpagent scan [--policy FILE | --installed] [--channel NAME] [--explain] [--json]\n"
      "                     [--jobs N] PATH...\n"
      "       dlpagent scan --compare OLD --policy NEW [--channel NAME] [--explain] [--json]\n"
      "                     [--jobs N] PATH...\n"
      "\n"
      "Scans files and folders (recursively) with a policy envelope or a content policy, or the\n"
      "policy the host has installed, and prints one line per file and a summary. --channel\n"
      "names the outbound channel the scan stands for (PRINT, FILE_ACCESS, ...; without it only\n"
      "targets without a channel condition can hit). --explain tells why each file was decided\n"
      "as it was; --json prints one JSON object per line. --compare lists the files whose\n"
      "decision or rules differ between OLD and NEW. Status: 0 no hit (no change), 1 some hit\n"
      "(some change), 2 error, 130 stopped by Ctrl-C.\n");
}

// What the command line asked for. ScanJob keeps a reference to it, so it has to outlive the job.
struct Options {
  std::string policyPath;
  std::string comparePath;
  bool installed = false;
  std::string channel;
  bool explain = false;
  bool json = false;
  unsigned jobs = 1;
  std::vector<std::string> paths;
};

// Parses and then checks the combination of options; on failure it returns nullopt with the reason
// in *error. An option given twice keeps its last value, while paths add up in the order given.
std::optional<Options> ParseOptions(const Args& args, std::string* error) {
  Options o;
  // hardware_concurrency() may return 0 when the count is unknown, and the scan needs at least one
  // thread.
  o.jobs = std::max(1u, std::thread::hardware_concurrency());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and advances i, so the loop does not see it again. The
    // argument is taken as it is, even if it starts with a dash: "--policy --json" names a policy
    // file called "--json".
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    if (a == "--policy") {
      if (!value(&o.policyPath)) return std::nullopt;
    } else if (a == "--compare") {
      if (!value(&o.comparePath)) return std::nullopt;
    } else if (a == "--installed") {
      o.installed = true;
    } else if (a == "--channel") {
      if (!value(&o.channel)) return std::nullopt;
    } else if (a == "--explain") {
      o.explain = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--jobs") {
      std::string text;
      if (!value(&text)) return std::nullopt;
      const auto jobs = ParseWholeNumber(text, 1, 256);
      if (!jobs) {
        *error = "--jobs takes a number from 1 to 256, not '" + text + "'";
        return std::nullopt;
      }
      o.jobs = static_cast<unsigned>(*jobs);
    } else if (a == "--") {
      // After "--" everything is a path, which is how a file whose name starts with a dash can be
      // named: "-- -x" scans the file "-x".
      o.paths.insert(o.paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option '" + a + "'";
      return std::nullopt;
    } else {
      // A lone "-" also lands here, because the option test above asks for more than one
      // character, and is taken as an ordinary path.
      o.paths.push_back(a);
    }
  }
  // Also refuses --installed with --compare, so a comparison has both of its policies from named
  // files.
  if (o.installed && (!o.policyPath.empty() || !o.comparePath.empty())) {
    *error = "--installed stands alone: it takes the place of --policy";
    return std::nullopt;
  }
  // Reached without any policy to scan with. The message depends on whether --compare was given,
  // as then the missing part is the new policy.
  if (!o.installed && o.policyPath.empty()) {
    *error = o.comparePath.empty() ? "name a policy: --policy FILE or --installed"
                                   : "--compare needs --policy NEW";
    return std::nullopt;
  }
  if (o.paths.empty()) {
    *error = "name at least one file or folder to scan";
    return std::nullopt;
  }
  return o;
}

// Leaves the file's bytes in *text, or returns false with a message that names the path. The text
// is not judged here: an empty file succeeds and is left to LoadScanPolicy.
bool ReadPolicyFile(const std::string& path, std::string* text, std::string* error) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    *error = path + ": " + ec.message();
    return false;
  }
  // Checked before the stream is opened, so an oversized file never gets into memory.
  if (size > kMaxPolicyBytes) {
    *error = path + ": a policy of " + std::to_string(size) + " bytes is larger than " +
             std::to_string(kMaxPolicyBytes) + " bytes";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file that did not open leaves only the fail bit on the stream, which is neither good nor
  // eof, and so ends up here.
  if (!in.good() && !in.eof()) {
    *error = path + ": cannot be read";
    return false;
  }
  *text = bytes.str();
  return true;
}

// The envelope the host keeps for its next start (STATE/policy/policy.json): the policy in force.
bool ReadInstalledPolicy(std::string* text, std::string* source, std::string* error) {
  // Has to come before platform::Config() below, which would otherwise look up the state folder
  // without this tree's root.
  AgentRoot();  // sets $CG_AGENT_ROOT, so that the platform's folders are this tree's
  const PolicyStateFiles files(platform::JoinPath(platform::Config().stateDir, "policy"));
  *source = files.StoredPolicyPath();
  // *source is already set at this point, so the message for a missing policy can name the place
  // that was searched.
  Result<StoredPolicy> stored = files.ReadStored();
  if (!stored.ok()) {
    *error =
        stored.status().code() == StatusCode::kNotFound
            ? *source + ": no policy is installed (the host keeps one there once a push loaded)"
            : stored.status().message();
    return false;
  }
  *text = std::move(stored).value().envelope;
  return true;
}

// One file to scan with its size at the time of the walk. The sizes feed the progress estimate and
// are handed on to ScanFile.
struct FileEntry {
  std::string path;
  uint64_t bytes = 0;
};

// The regular files below `paths`, each argument's files sorted by path. Folders that cannot be
// listed are errors, never skipped in silence.
std::vector<FileEntry> CollectFiles(const std::vector<std::string>& paths,
                                    std::vector<std::string>* errors) {
  std::vector<FileEntry> files;
  // Each argument is handled by itself and an error moves on to the next, so one bad path does not
  // keep the others from being scanned. Nothing removes duplicates: a file reached through two
  // arguments is scanned and counted twice.
  for (const std::string& path : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
      errors->push_back(path + ": " + ec.message());
      continue;
    }
    // fs::status follows links, so a link to a regular file named on the command line is scanned
    // like the file.
    if (fs::is_regular_file(status)) {
      files.push_back({path, fs::file_size(path, ec)});
      continue;
    }
    if (!fs::is_directory(status)) {
      errors->push_back(path + ": neither a file nor a folder");
      continue;
    }
    std::vector<FileEntry> found;
    // With directory_options::none the iterator does not descend into links to folders, which also
    // keeps a link cycle from making the walk endless.
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
    if (ec) errors->push_back(path + ": " + ec.message());
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Kept apart from ec, which steers the loop: trouble with a single entry must not end the
      // walk of the whole folder.
      std::error_code entryError;
      const fs::file_status entry = it->status(entryError);  // follows a link to a file
      if (!entryError && fs::is_regular_file(entry)) {
        found.push_back({it->path().string(), it->file_size(entryError)});
      }
    }
    if (ec) errors->push_back(path + ": " + ec.message());
    // The order in which a folder lists its entries is unspecified, so sorting makes two runs
    // print alike. Only this argument's files are sorted; the arguments keep their order.
    std::sort(found.begin(), found.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// Joins with a comma and a space: "a" and "b" give "a, b", and an empty list gives an empty
// string.
std::string NameList(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Writes the key even for an empty list, so a reader finds an array there in any case.
void WriteList(JsonOut& w, const char* key, const std::vector<std::string>& list) {
  w.Key(key);
  w.StartArray();
  for (const std::string& item : list) w.String(item);
  w.EndArray();
}

// Adds one verdict's members to an object the caller has opened and will close; both the file line
// and the two halves of a change line use it. After an error only "decision" and "error" are
// written, so readers must not expect "hit" or the lists there.
void WriteVerdictMembers(JsonOut& w, const FileVerdict& v) {
  w.Field("decision", v.decision);
  if (v.error) {
    w.Field("error", v.errorText);
    return;
  }
  w.Field("hit", v.hit);
  if (!v.reason.empty()) w.Field("reason", v.reason);
  WriteList(w, "targets", v.targets);
  WriteList(w, "rules", v.rules);
  if (!v.explanation.empty()) {
    w.Key("explanation");
    w.Raw(v.explanation);
  }
}

void PrintVerdictJson(const FileVerdict& v) {
  JsonOut w;
  w.StartObject();
  w.Field("type", "file");
  w.Field("path", v.path);
  w.Field("bytes", static_cast<int64_t>(v.bytes));
  WriteVerdictMembers(w, v);
  w.EndObject();
  w.Print();
}

// Nests the two verdicts under "old" and "new" so that their equal member names do not collide.
// The path stands once, since both verdicts are about the same file.
void PrintChangeJson(const FileVerdict& before, const FileVerdict& after) {
  JsonOut w;
  w.StartObject();
  w.Field("type", "change");
  w.Field("path", after.path);
  w.Key("old");
  w.StartObject();
  WriteVerdictMembers(w, before);
  w.EndObject();
  w.Key("new");
  w.StartObject();
  WriteVerdictMembers(w, after);
  w.EndObject();
  w.EndObject();
  w.Print();
}

// The short form for text output: the decision alone, or with its rules as in "block (R1, R2)", or
// the error text in place of both.
std::string VerdictWords(const FileVerdict& v) {
  if (v.error) return "error (" + v.errorText + ")";
  if (v.rules.empty()) return v.decision;
  return v.decision + " (" + NameList(v.rules) + ")";
}

// One line for the file and, with explain, indented lines below it. A failed scan gets no such
// lines, because its error already stands in the first one.
std::string VerdictText(const FileVerdict& v, bool explain) {
  std::string out = v.path + ": " + VerdictWords(v) + "\n";
  if (explain && !v.error) {
    out += ExplanationText(v.explanation, "    ");
    if (v.hit && !v.reason.empty()) out += "    decision: " + v.decision + " (" + v.reason + ")\n";
  }
  return out;
}

// Result of one file, at the same index as its entry in the file list. Workers fill slots in
// whatever order they finish, and PrintReady empties them in list order.
struct Slot {
  bool done = false;
  FileVerdict verdict;
  FileVerdict before;  // --compare: under the old policy
};

// Counts over the printed files. With --compare everything but errors and changed describes the
// new policy alone.
struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t hits = 0;
  uint64_t flagged = 0;  // hit, or decided other than pass
  uint64_t errors = 0;
  uint64_t changed = 0;
  std::map<std::string, uint64_t> decisions;
};

// Scans a fixed list of files with several threads and prints in list order. Workers take indexes
// from an atomic counter, scan without the lock, then store the result and print whatever is ready
// under m_mutex. The options and policies are held by reference or pointer and must outlive the
// job. Call Run() once, and read the totals only after it returns, since the accessors take no
// lock.
class ScanJob {
 public:
  ScanJob(const Options& options, const ScanPolicy& policy, const ScanPolicy* old,
          std::vector<FileEntry> files)
      : m_options(options),
        m_policy(policy),
        m_old(old),
        m_files(std::move(files)),
        m_slots(m_files.size()) {
    for (const FileEntry& f : m_files) m_totalBytes += f.bytes;
  }

  // Scans every file (or until Ctrl-C), printing as results come in order.
  void Run() {
    m_started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    // No more threads than files: 8 jobs on 3 files start 3 threads. An empty list still starts
    // one, which finds nothing to take and finishes at once.
    const unsigned count = std::min<unsigned>(m_options.jobs, std::max<size_t>(1, m_files.size()));
    for (unsigned i = 0; i < count; ++i) workers.emplace_back([this] { Work(); });
    const bool progress = isatty(STDERR_FILENO) == 1;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // Waiting releases the mutex, so workers can store results meanwhile. Every 250 ms without
      // the last worker's signal it wakes with the mutex held again, as ShowProgress requires.
      while (!m_cv.wait_for(lock, std::chrono::milliseconds(250),
                            [&] { return m_finished == workers.size(); })) {
        if (progress) ShowProgress();
      }
    }
    for (std::thread& t : workers) t.join();
    // Wipes the progress line so that the summary starts on a clean one.
    if (progress) std::fputs("\r\033[K", stderr);
  }

  const Totals& totals() const { return m_totals; }
  // True when some file was left unprinted. An interrupt that arrives after the last file was
  // taken changes nothing, since that file is still finished and printed, and the scan then counts
  // as complete.
  bool Interrupted() const { return m_printed < m_files.size(); }
  uint64_t NotScanned() const { return m_files.size() - m_printed; }
  // Time since Run() started, taken anew at each call and still growing after the scan has ended.
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
  }

 private:
  void Work() {
    for (;;) {
      // The flag is tested before an index is taken, never after. A taken file is thus always
      // finished, the scanned files form an unbroken run from the start of the list, and all of
      // them get printed. If 10 of 100 files were taken when Ctrl-C came, 10 are printed and
      // NotScanned() is 90.
      if (g_stop.load()) break;
      // fetch_add hands each index to exactly one worker. Once the list is used up the counter
      // runs past its end, which the next line catches.
      const size_t index = m_next.fetch_add(1);
      if (index >= m_files.size()) break;
      const FileEntry& file = m_files[index];
      // JSON output carries the explanation without --explain, and a comparison asks for it under
      // both policies.
      const bool explain = m_options.explain || m_options.json || m_old != nullptr;
      // Scanning is the slow part and runs without the mutex; taking the lock earlier would make
      // the threads work one after another.
      FileVerdict verdict = ScanFile(m_policy, file.path, file.bytes, m_options.channel, explain);
      FileVerdict before;
      if (m_old != nullptr)
        before = ScanFile(*m_old, file.path, file.bytes, m_options.channel, explain);
      // Held to the end of this pass, so that PrintReady runs under it too and lines of different
      // files cannot mix.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_slots[index].verdict = std::move(verdict);
      m_slots[index].before = std::move(before);
      m_slots[index].done = true;
      m_doneBytes += file.bytes;
      ++m_doneFiles;
      PrintReady();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted under the mutex, so that Run() cannot test its condition and miss the signal in
    // between.
    ++m_finished;
    m_cv.notify_all();
  }

  // REQUIRES: m_mutex held.
  void PrintReady() {
    // Stops at the first unfinished file. If files 1 and 2 finish before file 0, nothing is
    // printed; when file 0 is done, the same call prints all three. One slow file therefore holds
    // back the output, and the stored results, of those after it.
    while (m_printed < m_slots.size() && m_slots[m_printed].done) {
      Slot& slot = m_slots[m_printed];
      Count(slot);
      // Meaningful only with --compare, and each use below tests m_old first. A failure under
      // either policy is shown as a change, although Count books it as an error and not in
      // m_totals.changed.
      const bool changed =
          VerdictsDiffer(slot.before, slot.verdict) || slot.before.error || slot.verdict.error;
      if (m_old == nullptr || changed) {
        // Removes the progress line before a result is printed; ShowProgress draws it again later.
        if (isatty(STDERR_FILENO) == 1) std::fputs("\r\033[K", stderr);
      }
      if (m_old == nullptr && m_options.json) {
        PrintVerdictJson(slot.verdict);
      } else if (m_old == nullptr) {
        std::fputs(VerdictText(slot.verdict, m_options.explain).c_str(), stdout);
      } else if (changed && m_options.json) {
        PrintChangeJson(slot.before, slot.verdict);
      } else if (changed) {
        std::string text = slot.verdict.path + ": " + VerdictWords(slot.before) + " -> " +
                           VerdictWords(slot.verdict) + "\n";
        if (m_options.explain) {
          text += "  old:\n" + ExplanationText(slot.before.explanation, "    ") + "  new:\n" +
                  ExplanationText(slot.verdict.explanation, "    ");
        }
        std::fputs(text.c_str(), stdout);
      }
      // Hands each result on at once even when stdout is a pipe or a file, where it would
      // otherwise sit in the buffer.
      std::fflush(stdout);
      slot = Slot{true, {}, {}};  // printed: keep no copy of the explanations
      ++m_printed;
    }
  }

  void Count(const Slot& slot) {
    const FileVerdict& v = slot.verdict;
    ++m_totals.files;
    m_totals.bytes += v.bytes;
    // One error per file, even when it failed under both policies.
    if (v.error || slot.before.error) ++m_totals.errors;
    if (v.hit) ++m_totals.hits;
    // Content the engine could not read in full is decided by the agent's setting: a file the
    // host would stop counts like a hit.
    if (!v.error && (v.hit || v.decision != "pass")) ++m_totals.flagged;
    ++m_totals.decisions[v.decision];
    // Failed scans stay out of the change count; they lead to the error status instead.
    if (m_old != nullptr && !v.error && !slot.before.error && VerdictsDiffer(slot.before, v))
      ++m_totals.changed;
  }

  // REQUIRES: m_mutex held.
  void ShowProgress() {
    // The lower bound keeps the division below from dividing by zero right after the start.
    const double seconds = std::max(0.001, Seconds());
    const double mib = static_cast<double>(m_doneBytes) / (1024.0 * 1024.0);
    // The estimate goes by bytes, not files: with 25 of 100 MiB done in 5 s the rate is 5 MiB/s
    // and 15 s are left. Until the first file is done the rate is 0 and so is the time shown.
    const double rate = mib / seconds;
    const double left =
        rate > 0 ? static_cast<double>(m_totalBytes - m_doneBytes) / (1024.0 * 1024.0) / rate : 0;
    std::fprintf(stderr, "\r\033[K%zu/%zu files, %.1f MiB, %.1f MiB/s, %.0f s left", m_doneFiles,
                 m_files.size(), mib, rate, left);
    std::fflush(stderr);
  }

  const Options& m_options;
  const ScanPolicy& m_policy;
  const ScanPolicy* m_old;
  // Declared ahead of m_slots, which takes its size from this list during construction; swapping
  // the two would size the slots from a list not yet built.
  std::vector<FileEntry> m_files;
  std::vector<Slot> m_slots;
  uint64_t m_totalBytes = 0;
  std::atomic<size_t> m_next{0};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Workers that have ended, not files. Like the counters below, it is guarded by m_mutex while
  // workers run.
  size_t m_finished = 0;
  // Index of the next slot to print, and so also the number of files printed and counted.
  size_t m_printed = 0;
  size_t m_doneFiles = 0;
  uint64_t m_doneBytes = 0;
  Totals m_totals;
  std::chrono::steady_clock::time_point m_started;
};

// Call after Run(). walkErrors is the number of paths the walk could not use; they never reached
// the job, so they are added to its errors here.
void PrintSummary(const Options& o, const ScanJob& job, size_t walkErrors) {
  const Totals& t = job.totals();
  // Read once, so that the time and the rates printed below agree with each other.
  const double seconds = job.Seconds();
  const double mib = static_cast<double>(t.bytes) / (1024.0 * 1024.0);
  if (o.json) {
    JsonOut w;
    w.StartObject();
    w.Field("type", "summary");
    w.Field("files", static_cast<int64_t>(t.files));
    w.Field("bytes", static_cast<int64_t>(t.bytes));
    w.Field("milliseconds", static_cast<int64_t>(seconds * 1000));
    w.Field("hits", static_cast<int64_t>(t.hits));
    w.Field("errors", static_cast<int64_t>(t.errors + walkErrors));
    // Present only with --compare, so its absence tells a plain scan from a comparison without
    // changes.
    if (!o.comparePath.empty()) w.Field("changed", static_cast<int64_t>(t.changed));
    w.Key("decisions");
    w.StartObject();
    for (const auto& [decision, count] : t.decisions)
      w.Field(decision, static_cast<int64_t>(count));
    w.EndObject();
    w.Field("interrupted", job.Interrupted());
    w.Field("not_scanned", static_cast<int64_t>(job.NotScanned()));
    w.EndObject();
    w.Print();
    return;
  }
  // Builds a list such as "3 block, 97 pass", in the alphabetical order of the map's keys.
  std::string decisions;
  for (const auto& [decision, count] : t.decisions) {
    decisions += (decisions.empty() ? "" : ", ") + std::to_string(count) + " " + decision;
  }
  std::printf(
      "scanned %llu files (%.1f MiB) in %.1f s (%.1f files/s, %.1f MiB/s): %llu hit, %llu errors%s%s\n",
      static_cast<unsigned long long>(t.files), mib, seconds, seconds > 0 ? t.files / seconds : 0.0,
      seconds > 0 ? mib / seconds : 0.0, static_cast<unsigned long long>(t.hits),
      static_cast<unsigned long long>(t.errors + walkErrors), decisions.empty() ? "" : "; ",
      decisions.c_str());
  if (!o.comparePath.empty())
    std::printf("%llu files change their decision or rules\n",
                static_cast<unsigned long long>(t.changed));
  if (job.Interrupted()) {
    std::printf("stopped by Ctrl-C: %llu files not scanned\n",
                static_cast<unsigned long long>(job.NotScanned()));
  }
}

}  // namespace

int RunScan(const Args& args) {
  // Answered before parsing, as asking for help without a policy or path would otherwise be a
  // usage error.
  if (WantsHelp(args)) {
    Usage(stdout);
    return kScanClean;
  }
  std::string error;
  const std::optional<Options> options = ParseOptions(args, &error);
  if (!options) return UsageError(kGroup, error);
  // The engine's own warnings (a damaged member, a limit) reach the explanation as notes; on the
  // terminal they would only break the lines.
  FLAGS_minloglevel = google::GLOG_FATAL;
  // Both policies of a comparison are loaded with this one folder, so differences come from the
  // policies and not from their configuration.
  const std::string configFolder = AgentRoot() + "/dlpsdk/conf/";
  std::string text, source = options->policyPath;
  const bool read = options->installed ? ReadInstalledPolicy(&text, &source, &error)
                                       : ReadPolicyFile(options->policyPath, &text, &error);
  ScanPolicy policy;
  // A failed read skips the compile, and error then holds the reason of whichever step failed.
  if (!read || !LoadScanPolicy(text, source, configFolder, &policy, &error)) {
    std::fprintf(stderr, "dlpagent scan: %s\n", error.c_str());
    return kScanError;
  }
  // Stays null without --compare; ScanJob takes the null pointer as the sign of a plain scan.
  std::unique_ptr<ScanPolicy> old;
  if (!options->comparePath.empty()) {
    old = std::make_unique<ScanPolicy>();
    std::string oldText;
    if (!ReadPolicyFile(options->comparePath, &oldText, &error) ||
        !LoadScanPolicy(oldText, options->comparePath, configFolder, old.get(), &error)) {
      std::fprintf(stderr, "dlpagent scan: %s\n", error.c_str());
      return kScanError;
    }
  }

  std::vector<std::string> walkErrors;
  // The walk runs before the handler is installed, so Ctrl-C during it still has its earlier
  // effect and no summary follows.
  std::vector<FileEntry> files = CollectFiles(options->paths, &walkErrors);
  for (const std::string& e : walkErrors) std::fprintf(stderr, "dlpagent scan: %s\n", e.c_str());

  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the process at once
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  // Must precede job.Run(), so that an interrupt during the scan stops the workers between files
  // and the summary still appears. The former action is kept and put back after the run.
  sigaction(SIGINT, &action, &previous);
  ScanJob job(*options, policy, old.get(), std::move(files));
  job.Run();
  sigaction(SIGINT, &previous, nullptr);

  PrintSummary(*options, job, walkErrors.size());
  // The order sets which status wins: an interrupted scan reports 130 even if it met errors or
  // hits, and an error outranks a hit, because a result with gaps cannot vouch for the rest.
  if (job.Interrupted()) return kInterrupted;
  if (job.totals().errors > 0 || !walkErrors.empty()) return kScanError;
  // A comparison asks only whether something changed: a file blocked under both policies with the
  // same verdict leaves the status at 0.
  const bool found = old != nullptr ? job.totals().changed > 0 : job.totals().flagged > 0;
  return found ? kScanHit : kScanClean;
}

}  // namespace cg::dlpagent
