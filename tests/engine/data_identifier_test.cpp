// Data identifiers: each one with valid and invalid check digits and with digits glued on, through
// the whole matcher (pattern, validator, boundary), plus the validators on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/match/DataIdentifiers.h"
#include "tests/engine/pattern_test_util.h"

namespace vndlp::match {
namespace {

using testing::Identifier;
using testing::Matches;

// One row of the table below: `text` goes through a matcher built for `identifier` alone, and
// `expected` is compared with the match list rendered as a string. Each match reads
// id@offset+length, several are joined by one space in order of offset, and an empty string means
// nothing may match. "card 4111111111111111." expects "0@5+16": the number starts at byte 5 and
// the closing full stop is not part of it.
struct IdentifierCase {
  const char* name;
  const char* identifier;
  std::string text;
  std::string expected;  // matches of the identifier, id 0
};

TEST(DataIdentifier, TableOfCases) {
  // Offsets and lengths count UTF-8 bytes, not characters: the three characters of 身份证 put the
  // number after them at 9, and sixteen fullwidth digits are 48 long. Separators inside a match
  // count too, so the CRLF row is 9 + 1 + 2 + 9 = 21. What counts as glued on depends on the
  // identifier: a letter beside a card number is fine, one in front of an IBAN is not.
  const IdentifierCase cases[] = {
      {"card: Luhn valid", "credit_card", "card 4111111111111111.", "0@5+16"},
      {"card: Luhn invalid", "credit_card", "card 4111111111111112.", ""},
      {"card: space groups", "credit_card", "4111 1111 1111 1111", "0@0+19"},
      {"card: dash groups", "credit_card", "no:4111-1111-1111-1111;", "0@3+19"},
      {"card: mixed separators", "credit_card", "4111 1111-1111 1111", ""},
      {"card: Amex 15 digits", "credit_card", "378282246310005", "0@0+15"},
      {"card: Amex 4-6-5 groups", "credit_card", "3782 822463 10005", "0@0+17"},
      {"card: digit glued after", "credit_card", "41111111111111110", ""},
      {"card: digit glued before", "credit_card", "04111111111111111", ""},
      {"card: letter beside is fine", "credit_card", "x4111111111111111y", "0@1+16"},
      {"card: all zeros pass Luhn but no issuer", "credit_card", "0000000000000000", ""},
      {"card: two cards in a row", "credit_card", "5500000000000004 4111111111111111",
       "0@0+16 0@17+16"},
      {"card: dot groups", "credit_card", "4111.1111.1111.1111", "0@0+19"},
      {"card: slash groups", "credit_card", "4111/1111/1111/1111", "0@0+19"},
      {"card: line break between groups", "credit_card", "5500 0000\n0000 0004", "0@0+19"},
      {"card: CRLF and a space at the break", "credit_card", "5500 0000 \r\n0000 0004", "0@0+21"},
      {"card: two line breaks are no grouping", "credit_card", "5500 0000\n\n0000 0004", ""},
      {"card: fullwidth digits", "credit_card",
       "\uFF14\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11",
       "0@0+48"},
      {"card: Luhn-valid order number outside issuer ranges", "credit_card", "2026122500001233",
       ""},
      {"resident id: 6-8-4 groups", "cn_resident_id", "ID 110105 19491231 002X", "0@3+20"},
      {"resident id: dash groups", "cn_resident_id", "110105-19491231-002X", "0@0+20"},
      {"resident id: mixed group separators", "cn_resident_id", "110105-19491231 002X", ""},
      {"mobile: dot groups", "cn_mobile_phone", "138.1234.5678", "0@0+13"},
      {"resident id: valid with X", "cn_resident_id", "身份证11010519491231002X。", "0@9+18"},
      {"resident id: lower-case x", "cn_resident_id", "11010519491231002x", "0@0+18"},
      {"resident id: wrong check digit", "cn_resident_id", "110105194912310021", ""},
      {"resident id: Feb 30", "cn_resident_id", "110105194902300020", ""},
      {"resident id: leap day 2000", "cn_resident_id", "440304200002290014", "0@0+18"},
      {"resident id: no leap day 1999", "cn_resident_id", "440304199902290014", ""},
      {"resident id: unknown region", "cn_resident_id", "990105194912310023", ""},
      {"resident id: digit glued before", "cn_resident_id", "311010519491231002X", ""},
      {"resident id: digit glued after", "cn_resident_id", "3201021988080812379", ""},
      {"mobile: plain", "cn_mobile_phone", "电话13812345678", "0@6+11"},
      {"mobile: +86", "cn_mobile_phone", "tel +8613812345678", "0@4+14"},
      {"mobile: +86 groups", "cn_mobile_phone", "+86 138 1234 5678", "0@0+17"},
      {"mobile: second digit 2", "cn_mobile_phone", "12812345678", ""},
      {"mobile: twelve digits", "cn_mobile_phone", "138123456789", ""},
      {"mobile: digit glued before", "cn_mobile_phone", "013812345678", ""},
      {"mobile: +86 dash groups", "cn_mobile_phone", "+86-138-0013-8000", "0@0+17"},
      {"mobile: ten digits in groups", "cn_mobile_phone", "138-0013-800", ""},
      {"landline: area code and number", "cn_landline", "tel 010-62345678", "0@4+12"},
      {"landline: number in two groups", "cn_landline", "010-6234-5678", "0@0+13"},
      {"landline: four-digit area code, 7 digits", "cn_landline", "0755-234-5678", "0@0+13"},
      {"landline: 7 digits split after brackets", "cn_landline", "(0755) 234-5678", "0@0+15"},
      {"landline: 7 digits split from abroad", "cn_landline", "+86 755 234 5678", "0@0+16"},
      {"landline: 3-4 digit groups without an area code", "cn_landline", "room 234-5678", ""},
      {"landline: area code in brackets", "cn_landline", "(010) 62345678", "0@0+14"},
      {"landline: area code in brackets, no space", "cn_landline", "电话(021)62345678", "0@6+13"},
      {"landline: from abroad with spaces", "cn_landline", "+86 10 6234 5678", "0@0+16"},
      {"landline: from abroad with dashes", "cn_landline", "+86-21-6234-5678", "0@0+16"},
      {"landline: from abroad, 3-digit area", "cn_landline", "+86 755 2345 6789", "0@0+17"},
      {"landline: too few digits", "cn_landline", "010-123-456", ""},
      {"landline: local number starting 1", "cn_landline", "010-1234567", ""},
      {"landline: grouped local number starting 1", "cn_landline", "+86 10 1234 5678", ""},
      {"landline: area code 00", "cn_landline", "(001) 23456789", ""},
      {"landline: mixed separators from abroad", "cn_landline", "+86 10-1234 5678", ""},
      {"landline: a date", "cn_landline", "on 2026-12-25 at 10", ""},
      {"landline: inside a grouped card number", "cn_landline", "4012-0888-8888-1881", ""},
      {"landline: a mobile from abroad", "cn_landline", "+86 138 0013 8000", ""},
      {"email: plain", "email", "mail alice.smith@example.com now", "0@5+23"},
      {"email: sub-domains", "email", "<bob@mail.example.co.uk>", "0@1+22"},
      {"email: double dot", "email", "alice..smith@example.com", ""},
      {"email: no top-level domain", "email", "a@b", ""},
      {"email: label starts with dash", "email", "x@-bad.com", ""},
      {"iban: compact", "iban", "IBAN GB82WEST12345698765432.", "0@5+22"},
      {"iban: groups of four", "iban", "GB82 WEST 1234 5698 7654 32", "0@0+27"},
      {"iban: Germany", "iban", "DE89370400440532013000", "0@0+22"},
      {"iban: letters in the bank code, grouped", "iban", "to NL91 ABNA 0417 1643 00.", "0@3+22"},
      {"iban: wrong check", "iban", "GB83WEST12345698765432", ""},
      {"iban: wrong length for country", "iban", "DE8937040044053201300", ""},
      {"iban: glued letters", "iban", "XGB82WEST12345698765432", ""},
      {"ssn: valid", "us_ssn", "SSN 123-45-6789.", "0@4+11"},
      {"ssn: area 666", "us_ssn", "666-45-6789", ""},
      {"ssn: area 000", "us_ssn", "000-12-3456", ""},
      {"ssn: area 9xx", "us_ssn", "900-12-3456", ""},
      {"ssn: group 00", "us_ssn", "123-00-6789", ""},
      {"ssn: serial 0000", "us_ssn", "123-45-0000", ""},
      {"ssn: digit glued", "us_ssn", "1123-45-6789", ""},
      {"ipv4: valid", "ipv4", "host 192.168.1.10 up", "0@5+12"},
      {"ipv4: end of sentence", "ipv4", "at 10.0.0.1.", "0@3+8"},
      {"ipv4: octet above 255", "ipv4", "256.1.1.1", ""},
      {"ipv4: five parts", "ipv4", "1.2.3.4.5", ""},
      {"ipv4: leading zero", "ipv4", "01.2.3.4", ""},
  };
  for (const IdentifierCase& c : cases) {
    // With a single spec in the list, every expected match carries id 0; the row's name is printed
    // because the loop gives no other hint which row failed.
    EXPECT_EQ(Matches({Identifier(c.identifier)}, c.text), c.expected) << c.name;
  }
}

// Runs seven identifiers in one matcher, so each must find its own text without claiming a
// neighbour's, and the matches must come out by offset rather than by id.
TEST(DataIdentifier, AllIdentifiersTogetherSortedByOffset) {
  std::vector<PatternSpec> specs;
  uint32_t id = 0;
  // `id` is both the number given to the spec and the count that ends the loop. The expected
  // string relies on the order of these names, so moving an entry among the first seven renumbers
  // the matches.
  for (const std::string& name : PatternSet::DataIdentifierNames()) {
    if (id == 7)
      break;  // the card brands and later entries overlap these; the catalogue has its own tests
    specs.push_back(Identifier(name, id++));
  }
  // ids follow the table: 0 card, 1 resident id, 2 mobile, 3 email, 4 iban, 5 ssn, 6 ipv4
  std::string text =
      "客户 a@b.cn 卡号 4111111111111111 手机 13812345678 证件 11010519491231002X "
      "IP 10.1.2.3 SSN 123-45-6789";
  // Byte trace: 客户 and a space take 7 bytes, so the address is 3@7+6 and ends at 13; a space, the
  // six bytes of 卡号 and another space put the card at 21.
  EXPECT_EQ(Matches(specs, text), "3@7+6 0@21+16 2@45+11 1@64+18 6@86+8 5@99+11");
}

// `prefix` padded with 7s to `length` digits and completed with its Luhn check digit.
std::string LuhnNumber(const std::string& prefix, size_t length) {
  // `prefix` must be digits and shorter than `length`: the subtraction is unsigned, so a longer
  // prefix would wrap to a huge count instead of giving a negative one.
  std::string digits = prefix + std::string(length - 1 - prefix.size(), '7');
  int sum = 0;
  // Starts with doubling because the check digit is still to be appended on the right; the last
  // digit present here will then be second from the end, the first one Luhn doubles.
  bool twice = true;
  for (size_t i = digits.size(); i-- > 0; twice = !twice) {
    int d = digits[i] - '0';
    // Subtracting 9 equals adding the two digits of the doubled value: 7 becomes 14, then 5.
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
  }
  // The outer % 10 turns 10 into 0 when the sum is already a multiple of ten. Prefix "4" with
  // length 13 gives a 4 and eleven 7s: six doubled 7s add 30, five plain ones 35 and the 4 makes
  // 69, so the check digit is 1.
  return digits + char('0' + (10 - sum % 10) % 10);
}

TEST(DataIdentifier, PaymentCardsFollowIssuerRangesAndLengths) {
  struct Range {
    const char* prefix;
    size_t length;
    bool card;
  };
  // Every number gets a correct Luhn digit, so a false row must be refused for its prefix or its
  // length. Rows sit on both sides of a range edge, such as 2220 and 2221 or 2720 and 2721. The
  // padding counts as leading digits too: "35" becomes 3577, between the accepted 3528 and 3589,
  // so that row is about its 15 digits.
  const Range ranges[] = {
      {"4", 13, true},     {"4", 16, true},     {"4", 19, true},    {"4", 15, false},
      {"51", 16, true},    {"55", 16, true},    {"50", 16, false},  {"56", 16, false},
      {"55", 19, false},   {"2221", 16, true},  {"2720", 16, true}, {"2220", 16, false},
      {"2721", 16, false}, {"2026", 16, false}, {"34", 15, true},   {"37", 15, true},
      {"34", 16, false},   {"35", 15, false},   {"62", 16, true},   {"62", 19, true},
      {"62", 15, false},   {"3528", 16, true},  {"3589", 19, true}, {"3527", 16, false},
      {"3590", 16, false}, {"6011", 16, true},  {"644", 16, true},  {"649", 19, true},
      {"65", 16, true},    {"6010", 16, false}, {"643", 16, false}, {"300", 14, true},
      {"305", 14, true},   {"36", 14, true},    {"38", 16, true},   {"306", 14, false},
      {"39", 16, false},   {"1", 16, false},    {"7", 16, false},
  };
  for (const Range& range : ranges) {
    const std::string number = LuhnNumber(range.prefix, range.length);
    EXPECT_EQ(IsValidPaymentCard(number), range.card) << number;
  }
  // An 18-digit resident identity number that also passes Luhn (region 620102, in the UnionPay
  // range) is an identity number, not a card.
  for (int seq = 100; seq < 1000; ++seq) {
    // Six digits of region, eight of birth date and three of sequence make the 17 digits that the
    // check character is computed from; starting at 100 keeps the sequence at three digits without
    // padding.
    std::string id = "62010219800101" + std::to_string(seq);
    static const int kWeights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (size_t i = 0; i < 17; ++i) sum += (id[i] - '0') * kWeights[i];
    // The remainder indexes the string of check characters. Sequence 100 gives the sum 154,
    // remainder 0 and check digit 1; sequence 101 gives 156, remainder 2 and X.
    id.push_back("10X98765432"[sum % 11]);
    // An X can never pass Luhn, which takes digits only, and the other candidates pass only by
    // chance, hence the search.
    if (id.back() == 'X' || !IsLuhnValid(id)) continue;
    // Stops here if the number built above is not a valid identity number, since the refusal as a
    // card would then prove nothing about the identity rule.
    ASSERT_TRUE(IsValidChinaResidentId(id)) << id;
    EXPECT_FALSE(IsValidPaymentCard(id)) << id;
    EXPECT_TRUE(IsValidCardOfBrand(id, "unionpay")) << id;  // the brand check alone still takes it
    // One number that passes both checks is enough. Falling out of the loop means none was found,
    // and that has to fail, or the test would pass without having checked anything.
    return;
  }
  FAIL() << "no Luhn-valid identity number in the sample";
}

// The supporting keyword as the list names it: the first keyword, in the list's order, that stands
// within the reach before or after the candidate (a keyword at a time, ASCII compared without case,
// an ASCII keyword not inside a longer word of the same side).
const char* ReferenceKeyword(const _DataIdentifierDef& def, const std::string& text, size_t from,
                             size_t to, size_t reach) {
  // Changes ASCII capitals only and keeps the length, so the bytes of Chinese keywords stay as
  // they are and positions still line up.
  auto fold = [](std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return s;
  };
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  // Clamped at the start of the text, because from - reach would wrap around when the reach is
  // larger than `from`.
  const size_t start = from > reach ? from - reach : 0;
  // The sides are cut out separately, so the candidate's own characters belong to neither. A
  // keyword only partly within reach is not found, and the cut itself counts as a word boundary.
  const std::string sides[] = {fold(text.substr(start, from - start)),
                               fold(text.substr(to, std::min(text.size(), to + reach) - to))};
  // Keywords form the outer loop, so the list's order decides and not the distance: an earlier
  // keyword far off beats a later one right beside the candidate.
  for (const char* const* word = def.keywords; word != nullptr && *word != nullptr; ++word) {
    const std::string w = fold(*word);
    for (const std::string& side : sides) {
      // The empty check matters because find("") succeeds at every position. After a refused hit
      // the search moves on by one byte, since the same keyword may stand free further along.
      for (size_t at = side.find(w); !w.empty() && at != std::string::npos;
           at = side.find(w, at + 1)) {
        // Only a keyword starting with an ASCII byte needs a boundary; Chinese is written without
        // spaces, so such a keyword may touch other text.
        const bool ascii = static_cast<unsigned char>(w[0]) < 0x80;
        if (ascii && ((at > 0 && alnum(side[at - 1])) ||
                      (at + w.size() < side.size() && alnum(side[at + w.size()])))) {
          continue;
        }
        // Returns the list's own entry in its original spelling, not the folded copy, which is
        // gone after this pass.
        return *word;
      }
    }
  }
  return nullptr;
}

// Compares SupportingKeyword with the plain search above on random text, for each definition that
// has keywords, and then checks the confidence that follows from the result.
TEST(DataIdentifier, SupportingKeywordIsTheListsFirstThatStandsNearTheCandidate) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(2026);
  for (const _DataIdentifierDef& def : DataIdentifierTable()) {
    if (def.keywords == nullptr) continue;
    // Letters and digits among the pieces get glued to keywords and test the word boundary; the
    // spaces, the dash and the fullwidth comma leave them free.
    std::vector<std::string> pieces = {" ", "  ", "x", "7", "-", "，", "words ", "CARD", "Ex"};
    for (const char* const* word = def.keywords; *word != nullptr; ++word) {
      std::string upper = *word;
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
      pieces.push_back(*word);
      pieces.push_back(upper);
      // A cut-off keyword is a near miss that must not count by itself. The cut is by bytes: a
      // keyword of two Chinese characters is 6 bytes long and keeps 4, so broken UTF-8 is part of
      // the input.
      pieces.push_back(std::string(*word).substr(0, std::strlen(*word) / 2 + 1));
    }
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    for (int round = 0; round < 300; ++round) {
      std::string text;
      while (text.size() < 40 + round % 200) text += pieces[pick(random)];
      const size_t from = text.size();
      // The same card number serves every definition, because the lookup is handed the candidate's
      // position.
      text += "4111 1111 1111 1111";
      const size_t to = text.size();
      while (text.size() < to + 40 + round % 170) text += pieces[pick(random)];
      // The three moduli differ, so reach and text lengths drift apart. Round 0 reaches 16 bytes
      // into at least 40, while round 200 reaches 76 where as few as 40 may stand in front, which
      // covers a reach past the start of the text.
      const uint32_t reach = 16 + round % 140;
      const char* expected = ReferenceKeyword(def, text, from, to, reach);
      const char* found = SupportingKeyword(def, text, from, to, reach);
      ASSERT_EQ(found == nullptr ? "(none)" : found, expected == nullptr ? "(none)" : expected)
          << def.name << " round " << round << ": " << text;
      // A keyword raises the confidence by exactly one step, and only when the definition starts
      // below kConfidenceHigh; otherwise the definition's own value stays.
      EXPECT_EQ(CandidateConfidence(def, text, from, to, reach),
                def.confidence >= kConfidenceHigh || expected == nullptr ? def.confidence
                                                                         : def.confidence + 1)
          << def.name << " round " << round;
    }
  }
}

TEST(DataIdentifier, ValidatorsOnTheirOwn) {
  // The Luhn sum here is 70; with the last digit 0 it is 67 and fails.
  EXPECT_TRUE(IsLuhnValid("79927398713"));
  EXPECT_FALSE(IsLuhnValid("79927398710"));
  EXPECT_FALSE(IsLuhnValid("7992739871a"));
  // An empty string would add up to 0, a multiple of ten, so it has to be refused separately.
  EXPECT_FALSE(IsLuhnValid(""));
  // The card validator accepts the group separators itself, so callers need not strip them.
  EXPECT_TRUE(IsValidPaymentCard("6011 1111 1111 1117"));
  EXPECT_FALSE(IsValidPaymentCard("4111 1111 1111"));  // 12 digits
  EXPECT_TRUE(IsValidChinaResidentId("11010519491231002X"));
  // The same number without its check character: 17 digits are not enough.
  EXPECT_FALSE(IsValidChinaResidentId("11010519491231002"));
  EXPECT_TRUE(IsValidChinaMobile("+86-13912345678"));
  EXPECT_TRUE(IsValidIban("NO9386011117947"));   // shortest registered length
  EXPECT_FALSE(IsValidIban("ZZ9386011117947"));  // no such country
  EXPECT_FALSE(IsValidEmailAddress("a@@b.cn"));
  // A lone 0 is a valid octet; the leading zero refused in the table is one followed by another
  // digit.
  EXPECT_TRUE(IsValidIpv4("0.0.0.0"));
}

}  // namespace
}  // namespace vndlp::match
