// Engine benchmark: one 100 MiB mixed English/Chinese corpus with planted sensitive data, a policy
// of 1,000 keywords, 20 regexes and every data identifier, single-threaded. Prints the engine's
// throughput (CVnDLP::Scan of the corpus as a text property of guessed encoding: decoding, the
// two-phase matcher, validators, positions and result trees), the floor (a bare Vectorscan block
// scan of the same keywords and regexes without start offsets) and ripgrep on the same patterns,
// then the matcher alone, the peak memory and the two ratios. The engine, the matcher and the
// floor take turns round by round, so that a shared machine's load weighs on all three alike. A
// second corpus is the first with one line in twenty rewritten the ways people disguise text
// (invisible characters, look-alike and fullwidth letters) or replaced by an encoded run of itself
// (base64, percent-encoding, HTML references), scanned by the engine with normalisation and
// decoding as the first. Each corpus has its own peak memory: the first is taken before the second
// is made, the second after the first is freed and the peak reset.
//
// Usage: engine_bench [--mib N] [--keep] [--plain-only]
//   defaults: 100 MiB; the temp folder is removed; --plain-only stops after the engine, the matcher
//   and the floor on the plain corpus (for a profile of that scan)
#include <fcntl.h>
#include <hs/hs.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Common/VnDLP.h"
#include "bench/bench_encodings.h"
#include "bench/engine_corpus.h"
#include "engine/match/PatternSet.h"
#include "engine/match/VectorscanScan.h"
#include "engine/text/TextDecoder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;  // best of five for the in-process figures (shared machines are noisy)

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Regex-escapes a literal for Vectorscan (bytes as \xHH outside UTF-8 mode) or for ripgrep.
std::string EscapeLiteral(const std::string& text, bool keepNonAscii) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || (keepNonAscii && c >= 0x80)) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

std::vector<vndlp::match::PatternSpec> EngineSpecs(const bench::_BenchPolicy& policy) {
  using vndlp::match::PatternKind;
  std::vector<vndlp::match::PatternSpec> specs;
  uint32_t id = 0;
  for (const auto& keyword : policy.keywords) {
    specs.push_back(
        {PatternKind::kKeyword, keyword.text, keyword.caseSensitive, keyword.wholeWord, id++});
  }
  id = 1000;
  for (const auto& regex : policy.regexes)
    specs.push_back({PatternKind::kRegex, regex, false, false, id++});
  id = 2000;
  for (const auto& name : vndlp::match::PatternSet::DataIdentifierNames()) {
    specs.push_back({PatternKind::kDataIdentifier, name, true, false, id++});
  }
  return specs;
}

// The same policy in the engine's JSON grammar: one keyword rule per combination of the case and
// whole-word options, one regex rule, one data-identifier rule, one target over all of them.
std::string EnginePolicy(const bench::_BenchPolicy& policy) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  std::vector<std::string> rules;
  w.StartObject();
  w.Key("version");
  w.Int(1);
  w.Key("name");
  w.String("bench_policy");
  w.Key("rules");
  w.StartArray();
  for (int group = 0; group < 4; ++group) {
    bool caseSensitive = group & 1;
    bool wholeWord = group & 2;
    std::string name = "r_kw" + std::to_string(group);
    w.StartObject();
    w.Key("name");
    w.String(name);
    w.Key("type");
    w.String("keyword");
    w.Key("case_sensitive");
    w.Bool(caseSensitive);
    w.Key("whole_word");
    w.Bool(wholeWord);
    w.Key("keywords");
    w.StartArray();
    for (const auto& keyword : policy.keywords) {
      if (keyword.caseSensitive == caseSensitive && keyword.wholeWord == wholeWord)
        w.String(keyword.text);
    }
    w.EndArray();
    w.EndObject();
    rules.push_back(name);
  }
  w.StartObject();
  w.Key("name");
  w.String("r_rx");
  w.Key("type");
  w.String("regex");
  w.Key("case_sensitive");
  w.Bool(false);
  w.Key("patterns");
  w.StartArray();
  for (const auto& regex : policy.regexes) w.String(regex);
  w.EndArray();
  w.EndObject();
  rules.push_back("r_rx");
  w.StartObject();
  w.Key("name");
  w.String("r_di");
  w.Key("type");
  w.String("data_identifier");
  w.Key("identifiers");
  w.StartArray();
  for (const auto& name : vndlp::match::PatternSet::DataIdentifierNames()) w.String(name);
  w.EndArray();
  w.EndObject();
  rules.push_back("r_di");
  w.EndArray();
  std::string condition;
  for (const auto& rule : rules) condition += (condition.empty() ? "" : " | ") + rule;
  w.Key("targets");
  w.StartArray();
  w.StartObject();
  w.Key("name");
  w.String("t_any");
  w.Key("severity");
  w.Int(3);
  w.Key("condition");
  w.String(condition);
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return buffer.GetString();
}

// Scans `content` as one text property; answers the seconds taken, or a negative value on failure.
// *matches: the matches the result tree's rules report.
double TimeEngineScan(vndlp::wrapper::CVnDLP& engine, const std::string& content, uint64_t* matches,
                      bool* hit) {
  using namespace vndlp;
  auto start = Clock::now();
  wrapper::CVnInput input(engine.GetPolicyBuilder(), false);
  common::CVnProperty text(2);  // encoding left unknown: the engine guesses it
  text.SetData(content.data(), static_cast<uint32_t>(content.size()));
  input.Add(&text);
  wrapper::CVnOutput output(engine.GetPolicyBuilder());
  if (engine.Scan(&input, &output) == -1) return -1;
  double seconds = Seconds(start, Clock::now());
  *matches = 0;
  *hit = false;
  for (const auto& tree : output.GetResultTrees()) {
    if (tree.Size() > 0 && tree[0] != nullptr)
      *hit = *hit || tree[0]->GetState() == policyengine::VSR_TRUE;
    for (const auto& node : tree.GetNodeList()) {
      if (auto* rule = dynamic_cast<const policyengine::CVnRuleResult*>(node.m_value))
        *matches += rule->GetMatchCount();
    }
  }
  return seconds;
}

// The floor: the same keywords and regexes, one block database, no start offsets, a callback
// that only counts.
struct _RawFloor {
  hs_database_t* db = nullptr;
  hs_scratch_t* scratch = nullptr;
};

bool BuildRaw(const bench::_BenchPolicy& policy, _RawFloor* raw) {
  std::vector<std::string> expressions;
  std::vector<unsigned> flags;
  for (const auto& keyword : policy.keywords) {
    bool unicodeCase = !keyword.caseSensitive && !IsAscii(keyword.text);
    expressions.push_back(EscapeLiteral(keyword.text, unicodeCase));
    flags.push_back((keyword.caseSensitive ? 0 : HS_FLAG_CASELESS) |
                    (unicodeCase ? HS_FLAG_UTF8 | HS_FLAG_UCP : 0));
  }
  for (const auto& regex : policy.regexes) {
    unsigned f = HS_FLAG_UTF8 | HS_FLAG_UCP | HS_FLAG_CASELESS;
    hs_expr_info_t* info = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_expression_info(regex.c_str(), f, &info, &error) != HS_SUCCESS) {
      hs_free_compile_error(error);
      f &= ~static_cast<unsigned>(HS_FLAG_UCP);  // as the engine does for \b
    } else {
      free(info);
    }
    expressions.push_back(regex);
    flags.push_back(f);
  }
  std::vector<const char*> pointers;
  std::vector<unsigned> ids;
  for (size_t i = 0; i < expressions.size(); ++i) {
    pointers.push_back(expressions[i].c_str());
    ids.push_back(static_cast<unsigned>(i));
  }
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(pointers.data(), flags.data(), ids.data(), static_cast<unsigned>(ids.size()),
                       HS_MODE_BLOCK, nullptr, &raw->db, &error) != HS_SUCCESS) {
    std::fprintf(stderr, "raw compile failed: %s\n", error->message);
    hs_free_compile_error(error);
    return false;
  }
  return hs_alloc_scratch(raw->db, &raw->scratch) == HS_SUCCESS;
}

int CountHit(unsigned, unsigned long long, unsigned long long, unsigned, void* context) {
  ++*static_cast<uint64_t*>(context);
  return 0;
}

// ripgrep on the same patterns, each group run the way ripgrep does it best: the keywords as
// fixed strings, one run per combination of the case and whole-word options, then the regexes.
struct _RgRun {
  std::string patternFile;
  std::vector<const char*> options;
};

std::vector<_RgRun> WriteRgPatterns(const bench::_BenchPolicy& policy, const std::string& folder) {
  std::vector<_RgRun> runs;
  for (int group = 0; group < 4; ++group) {
    bool caseSensitive = group & 1;
    bool wholeWord = group & 2;
    _RgRun run{folder + "/keywords" + std::to_string(group) + ".txt", {"--fixed-strings"}};
    if (!caseSensitive) run.options.push_back("--ignore-case");
    if (wholeWord) run.options.push_back("--word-regexp");
    std::ofstream out(run.patternFile);
    for (const auto& keyword : policy.keywords) {
      if (keyword.caseSensitive == caseSensitive && keyword.wholeWord == wholeWord)
        out << keyword.text << "\n";
    }
    runs.push_back(run);
  }
  _RgRun regexes{folder + "/regexes.txt", {"--ignore-case"}};
  std::ofstream out(regexes.patternFile);
  for (const auto& regex : policy.regexes) out << regex << "\n";
  runs.push_back(regexes);
  return runs;
}

// Runs rg once and answers its wall time in seconds, or a negative value when it failed.
// ---- the disguised corpus
// ------------------------------------------------------------------------

// One line rewritten the `kind`-th way (of six).
std::string DisguiseLine(std::string_view line, size_t kind) {
  std::string out;
  switch (kind % 6) {
    case 0:  // a zero-width space after every fourth byte of ASCII
      for (size_t i = 0; i < line.size(); ++i) {
        out.push_back(line[i]);
        if (i % 4 == 3 && static_cast<unsigned char>(line[i]) < 0x80) out += "\u200B";
      }
      return out;
    case 1:  // Cyrillic look-alikes for o and e, fullwidth digits
      for (char c : line) {
        if (c == 'o') out += "\u043E";
        else if (c == 'e') out += "\u0435";
        else if (c >= '0' && c <= '9')
          out += std::string("\xEF\xBC") + static_cast<char>(0x90 + (c - '0'));
        else out.push_back(c);
      }
      return out;
    case 2: return bench::Base64(line);
    case 3: return bench::EscapeBytes(line, "%%%02X");
    case 4: return bench::EscapeBytes(line, "&#%d;");
    default:  // en dashes and no-break spaces
      for (char c : line) {
        if (c == '-') out += "\u2013";
        else if (c == ' ') out += "\u00A0";
        else out.push_back(c);
      }
      return out;
  }
}

std::string Disguise(const std::string& content) {
  std::string out;
  out.reserve(content.size() * 5 / 4);
  size_t line = 0;
  for (size_t from = 0; from < content.size(); ++line) {
    size_t end = content.find('\n', from);
    end = end == std::string::npos ? content.size() : end + 1;
    const std::string_view text(content.data() + from, end - from);
    if (line % 20 == 19) {
      out += DisguiseLine(text.substr(0, text.size() - (text.back() == '\n' ? 1 : 0)), line / 20);
      if (text.back() == '\n') out.push_back('\n');
    } else {
      out.append(text);
    }
    from = end;
  }
  return out;
}

double TimeRipgrep(const _RgRun& run, const std::string& corpus, const std::string& folder,
                   uint64_t* matchingLines) {
  std::string output = folder + "/rg.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<const char*> argv = {"rg", "--no-config", "--no-ignore", "--text", "--count"};
  argv.insert(argv.end(), run.options.begin(), run.options.end());
  argv.insert(argv.end(), {"-f", run.patternFile.c_str(), corpus.c_str(), nullptr});
  auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "rg", &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = Seconds(start, Clock::now());
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  std::ifstream in(output);
  uint64_t lines = 0;
  in >> lines;
  *matchingLines += lines;
  return seconds;
}

// The process's peak resident set in MiB (VmHWM), or getrusage's when /proc cannot be read.
double PeakRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Starts the peak resident set afresh from the current one (Linux: 5 to clear_refs).
bool ResetPeakRss() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content(std::filesystem::file_size(path), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 100;
  bool keep = false;
  bool plainOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc)
      mib = std::strtoull(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    if (std::strcmp(argv[i], "--plain-only") == 0) plainOnly = true;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "engine_benchXXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string corpusPath = folder + "/corpus.txt";

  bench::_BenchPolicy policy = bench::MakePolicy(1000, 42);
  bench::_CorpusStats stats;
  if (!bench::WriteCorpus(corpusPath, mib << 20, 32 * 1024, policy, 7, &stats)) {
    std::fprintf(stderr, "cannot write %s\n", corpusPath.c_str());
    return 1;
  }
  std::string content = ReadFile(corpusPath);
  std::printf("corpus: %.1f MiB in %s, %llu planted items\n", MiB(content.size()), folder.c_str(),
              static_cast<unsigned long long>(stats.planted));

  // The engine through its SDK, as ChannelGuard calls it.
  auto compileStart = Clock::now();
  vndlp::wrapper::CVnDLP engine(EnginePolicy(policy), folder + "/", false);
  if (!engine.IsValid()) {
    std::fprintf(stderr, "engine policy failed: %s\n", engine.GetError().c_str());
    return 1;
  }
  std::printf("policy: %zu keywords, %zu regexes, %zu data identifiers, compiled in %.2f s\n",
              policy.keywords.size(), policy.regexes.size(),
              vndlp::match::PatternSet::DataIdentifierNames().size(),
              Seconds(compileStart, Clock::now()));
  auto compiled = vndlp::match::PatternSet::Compile(EngineSpecs(policy));
  if (!compiled.ok()) {
    std::fprintf(stderr, "matcher compile failed: %s\n", compiled.status().message().c_str());
    return 1;
  }
  auto set = *compiled;
  _RawFloor raw;
  if (!BuildRaw(policy, &raw)) return 1;

  // The engine, the matcher alone and the floor take turns in each round, so that all three see
  // the same load on a shared machine; each keeps its best round.
  double engineBest = 1e30;
  uint64_t engineMatches = 0;
  bool engineHit = false;
  double matcherBest = 1e30;
  size_t matcherMatches = 0;
  double rawBest = 1e30;
  uint64_t rawHits = 0;
  std::string error;
  for (int round = 0; round < kRounds; ++round) {
    double seconds = TimeEngineScan(engine, content, &engineMatches, &engineHit);
    if (seconds < 0) {
      std::fprintf(stderr, "engine scan failed\n");
      return 1;
    }
    engineBest = std::min(engineBest, seconds);

    // The matcher alone: decoding and PatternSet::Scan, positions mapped back.
    std::vector<vndlp::match::PatternMatch> matches;
    auto start = Clock::now();
    vndlp::text::DecodedText decoded = vndlp::text::DecodeOrReference(content, "");
    if (!set->Scan(decoded.Text(content), &matches, &error)) {
      std::fprintf(stderr, "matcher scan failed: %s\n", error.c_str());
      return 1;
    }
    uint64_t checksum = 0;
    for (const auto& match : matches) {  // positions as the incident log reads them
      uint64_t offset = 0, length = 0;
      decoded.ToSource(match.offset, match.length, &offset, &length);
      checksum += offset + length;
    }
    matcherBest = std::min(matcherBest, Seconds(start, Clock::now()));
    matcherMatches = matches.size();
    if (checksum == 0 && !matches.empty()) std::printf("(positions all zero?)\n");

    rawHits = 0;
    start = Clock::now();
    // The same implementation the matcher calls (the library's own may miss matches here).
    vndlp::match::BlockScan()(raw.db, content.data(), static_cast<unsigned>(content.size()), 0,
                              raw.scratch, CountHit, &rawHits);
    rawBest = std::min(rawBest, Seconds(start, Clock::now()));
  }
  hs_free_scratch(raw.scratch);
  hs_free_database(raw.db);
  // The plain corpus's own peak, before the second corpus is made.
  const double plainPeak = PeakRssMiB();

  if (plainOnly) {
    const double size = MiB(content.size());
    std::printf("engine %.1f MiB/s, matcher alone %.1f MiB/s, raw %.1f MiB/s, peak RSS %.1f MiB\n",
                size / engineBest, size / matcherBest, size / rawBest, plainPeak);
    if (!keep) std::filesystem::remove_all(folder);
    return 0;
  }

  uint64_t rgLines = 0;
  double rgSeconds = 0;
  double rgKeywordSeconds = 0;
  std::vector<_RgRun> rgRuns = WriteRgPatterns(policy, folder);
  for (size_t i = 0; i < rgRuns.size(); ++i) {
    double seconds = TimeRipgrep(rgRuns[i], corpusPath, folder, &rgLines);
    if (seconds < 0) {
      rgSeconds = -1;
      break;
    }
    rgSeconds += seconds;
    if (i + 1 < rgRuns.size()) rgKeywordSeconds += seconds;
  }

  // The disguised corpus: one line in twenty rewritten or encoded. The plain corpus is freed
  // first and the peak counted afresh, so that the second peak is this scan's own.
  const double size = MiB(content.size());
  std::string disguised = Disguise(content);
  content = std::string();
  const bool peakReset = ResetPeakRss();
  double disguisedBest = 1e30;
  uint64_t disguisedMatches = 0;
  bool disguisedHit = false;
  for (int round = 0; round < kRounds; ++round) {
    double seconds = TimeEngineScan(engine, disguised, &disguisedMatches, &disguisedHit);
    if (seconds < 0) {
      std::fprintf(stderr, "engine scan failed\n");
      return 1;
    }
    disguisedBest = std::min(disguisedBest, seconds);
  }
  const double disguisedPeak = PeakRssMiB();

  const double engineRate = size / engineBest;
  const double rawRate = size / rawBest;
  std::printf(
      "engine (CVnDLP::Scan, text property):          %8.1f MiB/s  (%llu matches, target %s)\n",
      engineRate, static_cast<unsigned long long>(engineMatches), engineHit ? "hit" : "not hit");
  std::printf("raw Vectorscan, no start offsets:              %8.1f MiB/s  (%llu hits)\n", rawRate,
              static_cast<unsigned long long>(rawHits));
  double rgRate = rgSeconds > 0 ? size / rgSeconds : 0;
  if (rgSeconds > 0) {
    std::printf(
        "ripgrep, same patterns (5 runs):               %8.1f MiB/s  (%llu matching lines, %.1f s:"
        " keywords %.1f s, regexes %.1f s)\n",
        rgRate, static_cast<unsigned long long>(rgLines), rgSeconds, rgKeywordSeconds,
        rgSeconds - rgKeywordSeconds);
  } else {
    std::printf("ripgrep, same patterns:                        failed to run\n");
  }
  std::printf("matcher alone (decoding + PatternSet::Scan):   %8.1f MiB/s  (%zu matches)\n",
              size / matcherBest, matcherMatches);
  std::printf(
      "engine, 1 line in 20 rewritten or encoded:     %8.1f MiB/s  (%.1f MiB, %llu matches, target %s)\n",
      MiB(disguised.size()) / disguisedBest, MiB(disguised.size()),
      static_cast<unsigned long long>(disguisedMatches), disguisedHit ? "hit" : "not hit");
  std::printf("peak RSS: %.1f MiB (content %.1f MiB, budget %.1f MiB)\n", plainPeak, size,
              size + 64);
  if (peakReset) {
    std::printf(
        "peak RSS, 1 line in 20 rewritten or encoded: %.1f MiB (content %.1f MiB, the plain"
        " corpus freed)\n",
        disguisedPeak, MiB(disguised.size()));
  } else {
    std::printf(
        "peak RSS, 1 line in 20 rewritten or encoded: %.1f MiB (both corpora; the peak"
        " could not be reset)\n",
        disguisedPeak);
  }

  if (!keep) std::filesystem::remove_all(folder);
  std::printf("ratio engine/raw: %.2f ratio engine/rg: %.2f\n", engineRate / rawRate,
              rgRate > 0 ? engineRate / rgRate : 0.0);
  return 0;
}
