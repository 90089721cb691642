/*
 * Turns a seed into a policy of keywords and regexes, and a seed plus that policy into a text file
 * with findable items scattered through it. Each entry point runs its own generator from its seed,
 * so the order of draws decides the output: adding, removing or moving one draw changes what
 * follows it. The policy has to exist first, because the corpus writer quotes its keywords. Text
 * grows in memory to about 1 MiB, is trimmed at the end, then written.
 */
#include "bench/engine_corpus.h"

#include <cstdio>
#include <memory>

namespace bench {
namespace {

// xorshift64*: fast and reproducible.
class CRandom {
 public:
  // A zero state would stay zero forever under shifts and xors, so the low bit is forced on. Seeds
  // 2 and 3 therefore give the same sequence.
  explicit CRandom(uint64_t seed) : m_state(seed | 1) {}
  uint64_t Next() {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 2685821657736338717ULL;
  }
  // Returns 0 to n - 1. n must not be zero, since the remainder would be undefined.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t m_state;
};

const char* const kEnglish[] = {
    "the",       "of",        "and",     "to",       "in",       "is",       "that",    "for",
    "it",        "as",        "was",     "with",     "be",       "by",       "on",      "not",
    "he",        "this",      "are",     "or",       "his",      "from",     "at",      "which",
    "but",       "have",      "an",      "had",      "they",     "you",      "were",    "their",
    "one",       "all",       "we",      "can",      "her",      "has",      "there",   "been",
    "if",        "more",      "when",    "will",     "would",    "who",      "so",      "no",
    "meeting",   "quarter",   "report",  "team",     "schedule", "budget",   "review",  "customer",
    "service",   "update",    "plan",    "office",   "travel",   "lunch",    "weather", "market",
    "product",   "design",    "system",  "network",  "printer",  "document", "version", "draft",
    "summary",   "notes",     "agenda",  "question", "answer",   "morning",  "evening", "today",
    "tomorrow",  "yesterday", "Monday",  "Friday",   "London",   "Shanghai", "Beijing", "support",
    "ticket",    "issue",     "release", "feature",  "request",  "approval", "invoice", "delivery",
    "warehouse", "shipment",  "training"};

const char* const kChinese[] = {
    "我们", "今天", "会议", "讨论", "项目", "进度", "客户", "反馈", "问题", "需要", "解决",
    "下周", "安排", "出差", "上海", "北京", "市场", "部门", "经理", "同事", "工作", "报告",
    "完成", "提交", "审核", "通过", "系统", "升级", "维护", "时间", "地点", "天气", "很好",
    "谢谢", "大家", "支持", "合作", "愉快", "产品", "设计", "方案", "修改", "意见", "建议",
    "培训", "计划", "预算", "季度", "总结", "邮件", "通知", "文件", "资料", "整理", "发送"};

// The repeated entries are weights: four picks in ten end a sentence with a plain space.
const char* const kPunctuation[] = {" ", " ", " ", " ", ", ", ". ", "，", "。", "：", "; "};

// Chinese characters for keywords, rare in the running text.
const char* const kRareHan[] = {"鹦", "鹉", "麒", "麟", "貔", "貅", "饕", "餮", "魑", "魅",
                                "魍", "魉", "琥", "珀", "翡", "翠", "玳", "瑁", "璎", "珞"};

std::string LatinWord(CRandom& random, size_t length) {
  static const char kConsonants[] = "bcdfghjklmnpqrstvwxz";
  static const char kVowels[] = "aeiouy";
  std::string word;
  for (size_t i = 0; i < length; ++i) {
    // Even positions take a consonant and odd ones a vowel. The literals 20 and 6 are the lengths
    // of the two strings without their terminator, so they must change with them.
    word.push_back(i % 2 == 0 ? kConsonants[random.Below(20)] : kVowels[random.Below(6)]);
  }
  return word;
}

std::string Digits(CRandom& random, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + random.Below(10)));
  return out;
}

std::string LuhnCard(CRandom& random) {
  std::string digits = "4" + Digits(random, 14);
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    // The check digit is not appended yet, so the rightmost digit here will end up second from the
    // right and is the first to be doubled.
    if (i % 2 == 0) {
      d *= 2;
      // Same as adding the two digits of the product: 7 doubles to 14 and counts as 5.
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  // A sum of 68 gives check digit 2. A sum of 70 gives 10, which the outer remainder turns into 0;
  // without it the character would be ':'.
  digits.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return digits;
}

std::string ResidentId(CRandom& random) {
  static const int kWeights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  char head[32];
  // Six fixed digits, an eight-digit birth date and a three-digit serial make the 17 digits that
  // the weights cover. Days stop at 28 so that the date exists in every month.
  std::snprintf(head, sizeof head, "110105%04d%02d%02d%03d",
                1950 + static_cast<int>(random.Below(60)), 1 + static_cast<int>(random.Below(12)),
                1 + static_cast<int>(random.Below(28)), static_cast<int>(random.Below(1000)));
  std::string id = head;
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += (id[i] - '0') * kWeights[i];
  // The remainder indexes the check characters: 0 gives '1', 2 gives 'X', 10 gives '2'.
  id.push_back("10X98765432"[sum % 11]);
  return id;
}

// Nine of the twelve draws select a fixed kind of item and the other three a policy keyword. The
// password, 合同编号, AKIA and confidential project forms each match a regex from MakePolicy, so
// change the two together.
std::string Plant(CRandom& random, const _BenchPolicy& policy) {
  switch (random.Below(12)) {
    case 0: return "卡号 " + LuhnCard(random);
    case 1: return "手机 13" + Digits(random, 9);
    case 2: return "身份证 " + ResidentId(random);
    case 3: return "mail " + LatinWord(random, 6) + "@example.com";
    case 4: return "IBAN GB82WEST12345698765432";
    case 5: return "password: " + LatinWord(random, 10);
    case 6: return "合同编号：" + Digits(random, 8);
    case 7: return "AKIA" + std::string("ABCDEFGHIJKLMNOP");
    case 8: return "confidential project " + LatinWord(random, 7);
    default: {
      // The policy needs at least one keyword, otherwise Below gets zero.
      const _BenchKeyword& keyword = policy.keywords[random.Below(policy.keywords.size())];
      return keyword.text;
    }
  }
}

}  // namespace

_BenchPolicy MakePolicy(size_t keywordCount, uint64_t seed) {
  CRandom random(seed);
  _BenchPolicy policy;
  for (size_t i = 0; i < keywordCount; ++i) {
    _BenchKeyword keyword;
    // Indexes 3, 7, 11 and so on become Chinese keywords, which keep both flags false.
    if (i % 4 == 3) {
      // Chinese: three or four rare characters.
      size_t length = 3 + random.Below(2);
      for (size_t k = 0; k < length; ++k) keyword.text += kRareHan[random.Below(20)];
    } else {
      // The word starts with a consonant, so the keyword begins with q and a consonant, a pair
      // that no entry of kEnglish contains.
      keyword.text = "q" + LatinWord(random, 6 + random.Below(5));
      // The flags follow the index, not the generator: keyword 0 has both, 5 only case
      // sensitivity, 6 only whole word.
      keyword.caseSensitive = i % 5 == 0;
      keyword.wholeWord = i % 3 == 0;
    }
    policy.keywords.push_back(keyword);
  }
  policy.regexes = {
      R"(password\s*[:=]\s*\S+)",
      R"(\b[A-Z]{2}\d{7}\b)",
      R"(confidential\s+project\s+\w+)",
      R"((?:api|secret)[_-]?key\s*[:=]\s*[A-Za-z0-9]{16,})",
      R"(AKIA[0-9A-Z]{16})",
      R"(-----BEGIN [A-Z ]*PRIVATE KEY-----)",
      R"(合同编号[：:]\s*\d{6,})",
      R"(工号\s*\d{5,8})",
      R"(salary\s+\$?\d{2,3},\d{3})",
      R"(ssn:\s*\d{3}-\d{2}-\d{4})",
      R"(\bacct\s*#?\s*\d{8,12}\b)",
      R"(invoice\s+no\.?\s*\d{7,})",
      R"([A-Z]{3}-\d{4}-[A-Z]{2}\b)",
      R"(employee\s+id\s*\d{6})",
      R"(内部资料.{0,10}严禁外传)",
      R"(token=[a-f0-9]{32})",
      R"(ghp_[A-Za-z0-9]{36})",
      R"(xox[baprs]-[A-Za-z0-9-]{10,})",
      R"(客户编号\d{8})",
      R"(\bproject\s+(?:falcon|orion|zephyr)\b)",
  };
  return policy;
}

// plantEvery must not be zero and stats must not be null. If the file cannot be opened, stats is
// left untouched.
bool WriteCorpus(const std::string& path, uint64_t bytes, uint64_t plantEvery,
                 const _BenchPolicy& policy, uint64_t seed, _CorpusStats* stats) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (file == nullptr) return false;
  CRandom random(seed);
  std::string chunk;
  uint64_t written = 0;
  uint64_t nextPlant = random.Below(2 * plantEvery);
  *stats = {};
  while (written < bytes) {
    chunk.clear();
    while (chunk.size() < 1 << 20) {
      // One sentence: English or Chinese, sometimes with a number.
      bool chinese = random.Below(3) == 0;
      size_t words = 6 + random.Below(12);
      for (size_t w = 0; w < words; ++w) {
        if (chinese) {
          chunk += kChinese[random.Below(sizeof kChinese / sizeof *kChinese)];
        } else {
          chunk += kEnglish[random.Below(sizeof kEnglish / sizeof *kEnglish)];
          chunk += ' ';
        }
        if (random.Below(25) == 0) chunk += std::to_string(random.Below(100000)) + " ";
      }
      chunk += kPunctuation[random.Below(sizeof kPunctuation / sizeof *kPunctuation)];
      if (random.Below(8) == 0) chunk += '\n';
      // Checked once per sentence, so items land between sentences and at most one follows each.
      if (written + chunk.size() >= nextPlant) {
        chunk += " " + Plant(random, policy) + " ";
        ++stats->planted;
        // The gap is 1 to 2 * plantEvery, for 1000 a mean of 1000.5. It is added to the previous
        // target, not to the current position, so waiting for a sentence to end does not stretch
        // the average.
        nextPlant += 1 + random.Below(2 * plantEvery);
      }
    }
    if (written + chunk.size() > bytes) chunk.resize(bytes - written);
    // Never cut a UTF-8 character at the very end.
    while (!chunk.empty() && (static_cast<unsigned char>(chunk.back()) & 0xC0) == 0x80)
      chunk.pop_back();
    // The loop above removed the continuation bytes; this removes the lead byte they belonged to.
    if (!chunk.empty() && static_cast<unsigned char>(chunk.back()) >= 0xC0) chunk.pop_back();
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) return false;
    written += chunk.size();
    // When the few bytes left cannot hold the next character, trimming empties the chunk. Stopping
    // here leaves the file slightly under the requested size.
    if (chunk.empty()) break;
  }
  stats->bytes = written;
  // Flushing here lets a late write error, such as a full disk, reach the caller; the result of
  // the closing fclose is not seen.
  return std::fflush(file.get()) == 0;
}

}  // namespace bench
