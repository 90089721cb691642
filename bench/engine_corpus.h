// The engine benchmark's inputs: a generated policy (keywords, regexes, data identifiers) and a
// text corpus of mixed English and Chinese with sensitive data planted in it, written to a file in
// bounded chunks.
#ifndef CG_BENCH_ENGINE_CORPUS_H_
#define CG_BENCH_ENGINE_CORPUS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct _BenchKeyword {
  std::string text;
  bool caseSensitive = false;
  bool wholeWord = false;
};

struct _BenchPolicy {
  std::vector<_BenchKeyword> keywords;
  std::vector<std::string> regexes;
};

// A fixed policy of `keywordCount` keywords (Latin and Chinese) and 20 regexes typical of DLP
// rules; the same seed gives the same policy.
_BenchPolicy MakePolicy(size_t keywordCount, uint64_t seed);

struct _CorpusStats {
  uint64_t bytes = 0;
  uint64_t planted = 0;  // sensitive items written into the text
};

// Writes about `bytes` bytes of UTF-8 text to `path`, planting one sensitive item (a keyword of the
// policy, a regex trigger, a card number, a phone number, ...) every `plantEvery` bytes on average.
// Returns false when the file cannot be written.
bool WriteCorpus(const std::string& path, uint64_t bytes, uint64_t plantEvery,
                 const _BenchPolicy& policy, uint64_t seed, _CorpusStats* stats);

}  // namespace bench

#endif  // CG_BENCH_ENGINE_CORPUS_H_
