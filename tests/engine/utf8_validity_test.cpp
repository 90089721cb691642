// The UTF-8 check that guards the text of documents: it must agree with utfcpp's utf8::is_valid
// (the rules the rest of the engine steps through text by) on every sequence, wherever it lies
// relative to the eight-byte words of ASCII that the scalar check skips at once and to the 32-byte
// blocks that the vector check (texts of 64 bytes and more, where the processor has AVX2) takes.
#include <gtest/gtest.h>
#include <utf8.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/extract/TextOutput.h"

namespace {

using vndlp::engine::IsValidUtf8Text;

bool Reference(const std::string& bytes) { return utf8::is_valid(bytes.begin(), bytes.end()); }

struct Case {
  const char* name;
  std::string bytes;
  bool valid;
};

TEST(Utf8ValidityTest, NamedSequencesAreJudgedAsUtfcppJudgesThem) {
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ascii", "plain text", true},
      {"two_byte", "caf\xC3\xA9", true},
      {"three_byte_han", "\xE6\x9C\xBA\xE5\xAF\x86", true},
      {"four_byte_emoji", "\xF0\x9F\x98\x80", true},
      {"last_code_point", "\xF4\x8F\xBF\xBF", true},
      {"lone_continuation", "a\x80z", false},
      {"overlong_two_byte_c0", "\xC0\xAF", false},
      {"overlong_two_byte_c1", "\xC1\xBF", false},
      {"overlong_three_byte", "\xE0\x80\xAF", false},
      {"overlong_four_byte", "\xF0\x80\x80\xAF", false},
      {"high_surrogate", "\xED\xA0\x80", false},
      {"low_surrogate", "\xED\xBF\xBF", false},
      {"below_surrogates", "\xED\x9F\xBF", true},
      {"past_last_code_point", "\xF4\x90\x80\x80", false},
      {"lead_f5", "\xF5\x80\x80\x80", false},
      {"byte_ff", "\xFF", false},
      {"cut_two_byte_at_end", "ab\xC3", false},
      {"cut_three_byte_at_end", "ab\xE6\x9C", false},
      {"cut_four_byte_at_end", "ab\xF0\x9F\x98", false},
      {"three_byte_cut_by_ascii",
       "\xE6\x9C"
       "a",
       false},
      {"nul_is_text", std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reference(c.bytes), c.valid) << c.name << " (the table itself)";
    // Alone, and after and before ASCII runs of every length around a word or two.
    for (size_t lead = 0; lead <= 40; ++lead) {
      for (size_t tail : {0, 1, 15, 16, 17, 33}) {
        const std::string text = std::string(lead, 'x') + c.bytes + std::string(tail, 'y');
        ASSERT_EQ(IsValidUtf8Text(text), c.valid)
            << c.name << " after " << lead << " and before " << tail << " ASCII bytes";
      }
    }
  }
}

TEST(Utf8ValidityTest, EverySequenceOfUpToFourBytesAgreesWithUtfcpp) {
  // Every lead byte with every second byte, and the third and fourth bytes that decide a
  // sequence's validity (a continuation byte or not): all short sequences and their cuts.
  const unsigned char kLater[] = {0x41, 0x80, 0xBF, 0xC0};
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      for (unsigned char third : kLater) {
        for (unsigned char fourth : kLater) {
          const std::string sequence = {static_cast<char>(first), static_cast<char>(second),
                                        static_cast<char>(third), static_cast<char>(fourth)};
          for (size_t length = 1; length <= sequence.size(); ++length) {
            // Short (the scalar check), and long with the sequence inside a block, across the
            // first blocks' border and across the second's.
            for (size_t before : {18, 40, 30, 62}) {
              const std::string text = std::string(before, 'a') + sequence.substr(0, length) +
                                       std::string(before == 18 ? 4 : 40, 't');
              ASSERT_EQ(IsValidUtf8Text(text), Reference(text))
                  << std::hex << first << " " << second << " " << int(third) << " " << int(fourth)
                  << " (first " << std::dec << length << " bytes after " << before << ")";
            }
          }
        }
      }
    }
  }
}

// Random texts of valid characters of every length, some with one byte changed, cut or doubled:
// the check agrees with utfcpp on each, whatever block its faults fall in.
TEST(Utf8ValidityTest, RandomTextsAgreeWithUtfcpp) {
  std::mt19937 random(20261226);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
  const uint32_t kRanges[][2] = {{0x20, 0x7F},      {0x80, 0x800},       {0x800, 0xD800},
                                 {0xE000, 0x10000}, {0x10000, 0x110000}, {0x4E00, 0xA000}};
  const unsigned char kBad[] = {0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xFF, 0x00, 0x41};
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const uint32_t characters = pick(120);
    for (uint32_t c = 0; c < characters; ++c) {
      const auto& range = kRanges[pick(std::size(kRanges))];
      utf8::append(range[0] + pick(range[1] - range[0]), std::back_inserter(text));
    }
    switch (pick(4)) {
      case 0: break;  // valid as it is
      case 1:
        if (!text.empty()) text[pick(uint32_t(text.size()))] = char(kBad[pick(std::size(kBad))]);
        break;
      case 2:
        if (!text.empty()) text.resize(pick(uint32_t(text.size())));
        break;
      default:
        if (!text.empty()) {
          const size_t at = pick(uint32_t(text.size()));
          text.insert(at, 1, text[at]);
        }
    }
    ASSERT_EQ(IsValidUtf8Text(text), Reference(text))
        << "text " << n << " of " << text.size() << " bytes";
  }
}

}  // namespace
