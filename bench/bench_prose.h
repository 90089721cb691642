// Generated prose for the document benchmarks: mixed English and Chinese words with a card number,
// a keyword and a mail address planted every so many paragraphs; the same seed gives the same text.
#ifndef CG_BENCH_BENCH_PROSE_H_
#define CG_BENCH_BENCH_PROSE_H_

#include <cstdint>
#include <string>

namespace bench {

// How often (in paragraph seeds) each sensitive item is planted.
struct PlantEvery {
  uint32_t card;
  uint32_t keyword;
  uint32_t mail;
};

inline std::string ProseParagraph(uint32_t seed, const PlantEvery& every) {
  static const char* kWords[] = {
      "quarterly", "report", "revenue", "customer", "contract", "delivery", "项目",  "预算", "客户",
      "合同",      "the",    "and",     "for",      "with",     "review",   "draft", "plan"};
  std::string text;
  uint32_t x = seed * 2654435761u + 7;
  for (int w = 0; w < 60; ++w) {
    x = x * 1103515245u + 12345u;
    text += kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
    text += ' ';
  }
  if (seed % every.card == 0) text += "card 4111 1111 1111 1111 ";
  if (seed % every.keyword == 0) text += "confidential ";
  if (seed % every.mail == 0) text += "mail zhang.san@example.com ";
  return text;
}

}  // namespace bench

#endif  // CG_BENCH_BENCH_PROSE_H_
